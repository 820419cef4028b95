<?php
// Drives the schedule functions of assets/stack/cron.php without its loop.
// Usage: php cron_schedule.php <cron.php>. Prints one line per failed case
// and exits with 1 when any failed.

require $argv[1];

$failures = 0;

function expect_same($case, $want, $got)
{
    global $failures;
    if ($want !== $got) {
        $failures++;
        echo "FAIL $case\n  want: " . json_encode($want) . "\n  got:  " . json_encode($got) . "\n";
    }
}

// Every minute from $from (inclusive) to $to (exclusive), in UTC, at which
// the schedule is due.
function due_minutes($schedule, $from, $to)
{
    $plan = cron_plan(array('name' => 'x', 'schedule' => $schedule, 'command' => 'true'));
    $zone = new DateTimeZone('UTC');
    $time = new DateTime($from, $zone);
    $end = new DateTime($to, $zone);
    $due = array();
    while ($time < $end) {
        if (cron_due($plan, $time)) {
            $due[] = $time->format('D Y-m-d H:i');
        }
        $time->modify('+1 minute');
    }
    return $due;
}

// 2024-01-01 is a Monday; 2024-02-01 a Thursday.
$cases = array(
    array('*/15 in one hour', '*/15 * * * *', '2024-03-05 10:00', '2024-03-05 11:00',
        array('Tue 2024-03-05 10:00', 'Tue 2024-03-05 10:15', 'Tue 2024-03-05 10:30', 'Tue 2024-03-05 10:45')),
    array('0,30 at 9 on Mondays and Sundays, one week', '0,30 9 * * 1,7', '2024-01-01 00:00', '2024-01-08 00:00',
        array('Mon 2024-01-01 09:00', 'Mon 2024-01-01 09:30', 'Sun 2024-01-07 09:00', 'Sun 2024-01-07 09:30')),
    array('both day fields restricted: the 1st OR Mondays', '0 12 1 * 1', '2024-02-01 00:00', '2024-03-01 00:00',
        array('Thu 2024-02-01 12:00', 'Mon 2024-02-05 12:00', 'Mon 2024-02-12 12:00', 'Mon 2024-02-19 12:00',
            'Mon 2024-02-26 12:00')),
    array('only day of month restricted: the 13th, whatever the weekday', '0 0 13 * *', '2024-09-01 00:00', '2024-10-01 00:00',
        array('Fri 2024-09-13 00:00')),
    array('only day of week restricted: Fridays', '0 0 * * 5', '2024-09-01 00:00', '2024-09-15 00:00',
        array('Fri 2024-09-06 00:00', 'Fri 2024-09-13 00:00')),
    array('7 is Sunday', '0 8 * * 7', '2024-01-01 00:00', '2024-01-08 00:00', array('Sun 2024-01-07 08:00')),
    array('0 is Sunday', '0 8 * * 0', '2024-01-01 00:00', '2024-01-08 00:00', array('Sun 2024-01-07 08:00')),
    array('steps in minute and hour', '*/20 */12 * * *', '2024-01-01 00:00', '2024-01-02 00:00',
        array('Mon 2024-01-01 00:00', 'Mon 2024-01-01 00:20', 'Mon 2024-01-01 00:40',
            'Mon 2024-01-01 12:00', 'Mon 2024-01-01 12:20', 'Mon 2024-01-01 12:40')),
    array('a step that does not divide the range restarts each hour', '*/25 5 * * *', '2024-01-01 00:00', '2024-01-02 00:00',
        array('Mon 2024-01-01 05:00', 'Mon 2024-01-01 05:25', 'Mon 2024-01-01 05:50')),
    array('step 0 counts as 1', '*/0 3 * * *', '2024-01-01 03:57', '2024-01-01 04:01',
        array('Mon 2024-01-01 03:57', 'Mon 2024-01-01 03:58', 'Mon 2024-01-01 03:59')),
    array('list with empty items and a leading zero', ',05,,07, 1 * * *', '2024-01-01 01:00', '2024-01-01 02:00',
        array('Mon 2024-01-01 01:05', 'Mon 2024-01-01 01:07')),
    array('month list', '0 0 1 2,4 *', '2024-01-01 00:00', '2024-05-01 00:00',
        array('Thu 2024-02-01 00:00', 'Mon 2024-04-01 00:00')),
    array('extra white space between fields', "  5\t 4  * *   * ", '2024-01-01 00:00', '2024-01-02 00:00',
        array('Mon 2024-01-01 04:05')),
    array('too few fields never run', '* * * *', '2024-01-01 00:00', '2024-01-01 01:00', array()),
);
foreach ($cases as $case) {
    expect_same($case[0], $case[4], due_minutes($case[1], $case[2], $case[3]));
}

// The loop's first runs come at the next whole minute, never in the minute it
// started, and each minute starts its due entries once.
$zone = new DateTimeZone('UTC');
$plans = array(
    cron_plan(array('name' => 'every', 'schedule' => '* * * * *', 'command' => 'true')),
    cron_plan(array('name' => 'even', 'schedule' => '*/2 * * * *', 'command' => 'true')),
);
$scheduler = cron_scheduler($plans, new DateTime('2024-01-01 10:00:30', $zone));
$ticks = array(
    array('10:00:30', array()),
    array('10:00:59', array()),
    array('10:01:00', array('every')),
    array('10:01:40', array()),
    array('10:02:05', array('every', 'even')),
    array('10:02:59', array()),
);
foreach ($ticks as $tick) {
    $names = array();
    foreach (cron_tick($scheduler, new DateTime('2024-01-01 ' . $tick[0], $zone)) as $plan) {
        $names[] = $plan['name'];
    }
    expect_same('tick at ' . $tick[0], $tick[1], $names);
}

// Due minutes are judged on the wall clock of the loop's time zone.
$plan = cron_plan(array('name' => 'x', 'schedule' => '0 9 * * *', 'command' => 'true'));
$berlin = new DateTime('2024-01-01 08:00', new DateTimeZone('UTC'));
$berlin->setTimezone(new DateTimeZone('Europe/Berlin'));
expect_same('9:00 in Berlin is 8:00 UTC', true, cron_due($plan, $berlin));

echo $failures === 0 ? "all cases passed\n" : "$failures failed\n";
exit($failures === 0 ? 0 : 1);
