# PowerShell completion for vantle: dot-source this file from your profile.
# The program itself answers (vantle __complete): it knows its commands,
# their options and the values it can name, and never starts the container
# engine to do so.

Register-ArgumentCompleter -Native -CommandName vantle, vantle.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition })
    $program = $elements[0].ToString()
    $before = @($elements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })
    if ($before.Count -gt 0 -and $wordToComplete -ne '' -and $before[-1] -eq $wordToComplete) {
        $before = @($before | Select-Object -SkipLast 1)
    }
    # The current word goes last behind "=", so that it is never an empty
    # argument, which older PowerShell does not pass on.
    $answer = @(& $program __complete @before "=$wordToComplete" 2>$null)

    if ($answer.Count -gt 0 -and ($answer[0] -eq ':dirs' -or $answer[0] -eq ':files')) {
        $path = $wordToComplete -replace '^-[^=]*=', ''
        $prefix = $wordToComplete.Substring(0, $wordToComplete.Length - $path.Length)
        Get-ChildItem -Path "$path*" -Directory:($answer[0] -eq ':dirs') -ErrorAction SilentlyContinue |
            ForEach-Object {
                $text = $prefix + (Resolve-Path -Relative $_.FullName)
                [System.Management.Automation.CompletionResult]::new($text, $_.Name, 'ProviderItem', $_.FullName)
            }
        return
    }
    foreach ($line in $answer) {
        if ($line -eq '') { continue }
        $value, $help = $line -split "`t", 2
        if (-not $help) { $help = $value }
        [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $help)
    }
}
