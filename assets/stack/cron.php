<?php
// Written by Vantle: the cron entries of vantle.json, run the way Morvale runs
// them.
//
// Morvale keeps one line per entry in its host's cron table; each line execs
// the command as the user prisoner inside the live app container, in
// /morvale/src, with the container's environment, and appends the command's
// standard output and error to <name>.stdout.log and <name>.stderr.log in
// the app's logs/cron-jobs folder. Locally this loop does the same from inside
// the app container, started as prisoner after Morvale's entrypoint ran the
// deployments. A companion container that execs into this one would need the
// engine's socket mounted inside it (root on your computer), and that socket
// lives elsewhere under rootless Podman, so a loop it is.
//
// Schedules have five fields: minute, hour, day of month, month, day of week.
// Each is "*", a list of numbers such as 0,30, or (minute and hour only) a step
// "*/N". Day of week 0 and 7 are both Sunday. When both day fields are
// restricted, either one matching is enough, as with cron. No ranges, no names.
//
// Every line this loop prints reaches the container's log, and
// `vantle logs cron:<name>` shows an entry's lines:
//   cron:<name> > <command>        a run started
//   cron:<name> | <line>           a line of its standard output
//   cron:<name> ! <line>           a line of its standard error
//   cron:<name> < exit 0 after 1.2s (or: stopped by signal 9 after 1.2s)
//
// It runs on every PHP that Morvale's images carry, 5.6 and later, with no
// extension beyond the defaults; keep it free of newer syntax.
//
// Usage: php cron.php [table.json]. VANTLE_CRON_LOG_DIR and
// VANTLE_CRON_WORK_DIR move the log and working folders; VANTLE_CRON_AT runs
// the entries due in one given minute, waits for them and exits.

define('CRON_LOG_DIR', '/morvale/logs/cron-jobs');
define('CRON_WORK_DIR', '/morvale/src');
define('CRON_CHUNK', 8192);

// Writes one line to the container's log at once.
function cron_say($label, $mark, $text)
{
    fwrite(STDOUT, $label . ' ' . $mark . ' ' . $text . "\n");
    fflush(STDOUT);
}

// An environment variable, or $default when it is unset or empty.
function cron_env($name, $default)
{
    $value = getenv($name);
    return ($value === false || $value === '') ? $default : $value;
}

// The set of values one schedule field allows, as value => true.
function cron_field_set($field, $min, $max)
{
    $set = array();
    if ($field === '*') {
        for ($v = $min; $v <= $max; $v++) {
            $set[$v] = true;
        }
        return $set;
    }
    if (substr($field, 0, 2) === '*/') {
        $step = max(1, (int) substr($field, 2));
        for ($v = $min; $v <= $max; $v += $step) {
            $set[$v] = true;
        }
        return $set;
    }
    foreach (explode(',', $field) as $item) {
        if ($item !== '') {
            $set[(int) $item] = true;
        }
    }
    return $set;
}

// An entry with its schedule turned into the sets of values it allows.
function cron_plan($entry)
{
    $name = isset($entry['name']) ? (string) $entry['name'] : '';
    $schedule = isset($entry['schedule']) ? (string) $entry['schedule'] : '';
    $command = isset($entry['command']) ? (string) $entry['command'] : '';
    $fields = preg_split('/\s+/', trim($schedule));
    // A malformed schedule gets fields that match nothing rather than a crash;
    // the settings check refuses such schedules before they get here.
    $fields = array_pad(array_slice($fields, 0, 5), 5, '');
    $weekdays = cron_field_set($fields[4], 0, 7);
    if (isset($weekdays[7])) {
        $weekdays[0] = true;
    }
    return array(
        'name' => $name,
        'command' => $command,
        'minute' => cron_field_set($fields[0], 0, 59),
        'hour' => cron_field_set($fields[1], 0, 23),
        'day' => cron_field_set($fields[2], 1, 31),
        'month' => cron_field_set($fields[3], 1, 12),
        'weekday' => $weekdays,
        'day_restricted' => $fields[2] !== '*',
        'weekday_restricted' => $fields[4] !== '*',
    );
}

// Whether a planned entry is due in the minute of $time.
function cron_due($plan, DateTime $time)
{
    if (!isset($plan['minute'][(int) $time->format('i')])
        || !isset($plan['hour'][(int) $time->format('G')])
        || !isset($plan['month'][(int) $time->format('n')])) {
        return false;
    }
    $day = isset($plan['day'][(int) $time->format('j')]);
    $weekday = isset($plan['weekday'][(int) $time->format('w')]);
    if ($plan['day_restricted'] && $plan['weekday_restricted']) {
        return $day || $weekday;
    }
    return $day && $weekday;
}

function cron_minute_key(DateTime $time)
{
    return $time->format('Y-m-d H:i');
}

// The loop's memory of the last minute it handled. Starting with the current
// minute means, as with cron, that the first runs come at the next whole
// minute and never in the minute the loop starts.
function cron_scheduler($plans, DateTime $start)
{
    return array('plans' => $plans, 'minute' => cron_minute_key($start));
}

// The plans to start at $now: those due in its minute, the first time a
// minute is seen; nothing otherwise.
function cron_tick(&$scheduler, DateTime $now)
{
    $key = cron_minute_key($now);
    if ($key === $scheduler['minute']) {
        return array();
    }
    $scheduler['minute'] = $key;
    $due = array();
    foreach ($scheduler['plans'] as $plan) {
        if (cron_due($plan, $now)) {
            $due[] = $plan;
        }
    }
    return $due;
}

// TZ, or UTC when it is unset, empty or unknown to PHP.
function cron_time_zone($name)
{
    if ($name === false || $name === '') {
        return new DateTimeZone('UTC');
    }
    try {
        return new DateTimeZone($name);
    } catch (Exception $e) {
        cron_say('cron:', '!', 'time zone ' . $name . ' is unknown here; using UTC');
        return new DateTimeZone('UTC');
    }
}

// The effective user's name, or "uid N" without PHP's POSIX functions.
function cron_user_name()
{
    if (function_exists('posix_geteuid') && function_exists('posix_getpwuid')) {
        $user = posix_getpwuid(posix_geteuid());
        if (is_array($user) && isset($user['name'])) {
            return $user['name'];
        }
        return 'uid ' . posix_geteuid();
    }
    // Without POSIX functions the effective id is still in /proc.
    $status = @file_get_contents('/proc/self/status');
    if ($status !== false && preg_match('/^Uid:\s+\d+\s+(\d+)/m', $status, $m)) {
        return 'uid ' . $m[1];
    }
    return 'uid ' . getmyuid();
}

function cron_log_path($log_dir, $name, $stream)
{
    return $log_dir . '/' . $name . '.' . $stream . '.log';
}

// Starts one run of a planned entry; null when it cannot be started.
function cron_start($plan, $log_dir, $work_dir)
{
    $label = 'cron:' . $plan['name'];
    $descriptors = array(
        0 => array('file', '/dev/null', 'r'),
        1 => array('pipe', 'w'),
        2 => array('pipe', 'w'),
    );
    $pipes = array();
    $process = @proc_open($plan['command'], $descriptors, $pipes, $work_dir);
    if (!is_resource($process)) {
        cron_say($label, '!', 'could not start ' . $plan['command']);
        return null;
    }
    stream_set_blocking($pipes[1], false);
    stream_set_blocking($pipes[2], false);
    cron_say($label, '>', $plan['command']);
    return array(
        'label' => $label,
        'process' => $process,
        'pipes' => array(1 => $pipes[1], 2 => $pipes[2]),
        'logs' => array(
            1 => @fopen(cron_log_path($log_dir, $plan['name'], 'stdout'), 'ab'),
            2 => @fopen(cron_log_path($log_dir, $plan['name'], 'stderr'), 'ab'),
        ),
        'partial' => array(1 => '', 2 => ''),
        'started' => microtime(true),
    );
}

// Reads what one of a job's pipes has now: raw into the entry's log file, by
// whole lines into the container's log. At the end of the stream the last
// unfinished line is said too and the pipe is closed.
function cron_drain(&$job, $stream)
{
    if (!isset($job['pipes'][$stream])) {
        return;
    }
    $pipe = $job['pipes'][$stream];
    $mark = $stream === 1 ? '|' : '!';
    while (true) {
        $chunk = fread($pipe, CRON_CHUNK);
        if ($chunk === false || $chunk === '') {
            break;
        }
        if ($job['logs'][$stream]) {
            @fwrite($job['logs'][$stream], $chunk);
        }
        $lines = explode("\n", $job['partial'][$stream] . $chunk);
        $job['partial'][$stream] = array_pop($lines);
        foreach ($lines as $line) {
            if (substr($line, -1) === "\r") {
                $line = substr($line, 0, -1);
            }
            cron_say($job['label'], $mark, $line);
        }
    }
    if (feof($pipe)) {
        cron_finish_stream($job, $stream);
    }
}

function cron_finish_stream(&$job, $stream)
{
    if ($job['partial'][$stream] !== '') {
        cron_say($job['label'], $stream === 1 ? '|' : '!', $job['partial'][$stream]);
        $job['partial'][$stream] = '';
    }
    fclose($job['pipes'][$stream]);
    unset($job['pipes'][$stream]);
}

// Waits up to $seconds for output of the running jobs, copies what came, and
// finishes the jobs whose command exited. Gives the jobs still running.
function cron_pump($jobs, $seconds)
{
    $read = array();
    foreach ($jobs as $job) {
        foreach ($job['pipes'] as $pipe) {
            $read[] = $pipe;
        }
    }
    if (count($jobs) === 0) {
        usleep((int) ($seconds * 1000000));
    } elseif (count($read) === 0) {
        // Pipes already at their end, command not yet reaped: nothing to wait on.
        usleep(200000);
    } else {
        $write = null;
        $except = null;
        $whole = (int) $seconds;
        if (@stream_select($read, $write, $except, $whole, (int) (($seconds - $whole) * 1000000)) === false) {
            usleep(200000);
        }
    }

    $running = array();
    foreach ($jobs as $job) {
        $status = proc_get_status($job['process']);
        cron_drain($job, 1);
        cron_drain($job, 2);
        if ($status['running']) {
            $running[] = $job;
            continue;
        }
        // A background child may still hold the pipes open; Morvale would not
        // wait for it either, so what is there now is all that is read.
        foreach (array_keys($job['pipes']) as $stream) {
            cron_finish_stream($job, $stream);
        }
        foreach ($job['logs'] as $log) {
            if ($log) {
                fclose($log);
            }
        }
        proc_close($job['process']);
        $after = sprintf('%.1fs', microtime(true) - $job['started']);
        if ($status['signaled']) {
            cron_say($job['label'], '<', 'stopped by signal ' . $status['termsig'] . ' after ' . $after);
        } else {
            cron_say($job['label'], '<', 'exit ' . $status['exitcode'] . ' after ' . $after);
        }
    }
    return $running;
}

// Reads the table; null when it is not a JSON list.
function cron_read_table($path)
{
    $text = @file_get_contents($path);
    if ($text === false) {
        return null;
    }
    $table = json_decode($text, true);
    if (!is_array($table) || array_values($table) !== $table) {
        return null;
    }
    return $table;
}

function cron_main($argv)
{
    error_reporting(E_ALL);
    ini_set('display_errors', 'stderr');
    set_time_limit(0);

    $table_path = isset($argv[1]) ? $argv[1] : __DIR__ . '/cron.json';
    $log_dir = cron_env('VANTLE_CRON_LOG_DIR', CRON_LOG_DIR);
    $work_dir = cron_env('VANTLE_CRON_WORK_DIR', CRON_WORK_DIR);

    $table = cron_read_table($table_path);
    if ($table === null) {
        cron_say('cron:', '!', 'cannot read ' . $table_path . ', so no cron entry will run');
        return 1;
    }
    $zone = cron_time_zone(getenv('TZ'));

    $plans = array();
    $described = array();
    foreach ($table as $entry) {
        $plan = cron_plan(is_array($entry) ? $entry : array());
        @touch(cron_log_path($log_dir, $plan['name'], 'stdout'));
        @touch(cron_log_path($log_dir, $plan['name'], 'stderr'));
        $plans[] = $plan;
        $described[] = $plan['name'] . ' (' . $plan['command'] . ')';
    }
    cron_say('cron:', '|', 'running ' . implode(', ', $described) . ' as ' . cron_user_name()
        . ', on ' . $zone->getName() . ' time; output in ' . $log_dir);

    $jobs = array();
    $at = cron_env('VANTLE_CRON_AT', '');
    if ($at !== '') {
        $minute = new DateTime($at, $zone);
        foreach ($plans as $plan) {
            if (cron_due($plan, $minute) && ($job = cron_start($plan, $log_dir, $work_dir)) !== null) {
                $jobs[] = $job;
            }
        }
        while (count($jobs) > 0) {
            $jobs = cron_pump($jobs, 1);
        }
        return 0;
    }

    $scheduler = cron_scheduler($plans, new DateTime('now', $zone));
    while (true) {
        foreach (cron_tick($scheduler, new DateTime('now', $zone)) as $plan) {
            // A run still going from the last time this minute came round
            // gets a second, concurrent one, as with cron.
            $job = cron_start($plan, $log_dir, $work_dir);
            if ($job !== null) {
                $jobs[] = $job;
            }
        }
        $jobs = cron_pump($jobs, 1);
    }
}

// Loaded by another script (the tests), only the functions are defined.
$cron_included = get_included_files();
if (realpath($cron_included[0]) === __FILE__) {
    exit(cron_main($argv));
}
