# fish completion for vantle. The program itself answers (vantle __complete):
# it knows its commands, their options and the values it can name, and
# never starts the container engine to do so.

function __vantle_complete
    set -l before (commandline -opc)
    set -l current (commandline -ct)
    set -l answer ($before[1] __complete $before[2..] "=$current" 2>/dev/null)
    switch "$answer[1]"
        case :dirs
            __fish_complete_directories (string replace -r -- '^-[^=]*=' '' $current)
        case :files
            __fish_complete_path (string replace -r -- '^-[^=]*=' '' $current)
        case '*'
            string join \n -- $answer
    end
end

complete -c vantle -f -a '(__vantle_complete)'
