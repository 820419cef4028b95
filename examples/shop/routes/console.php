<?php
// The shop's scheduled work, in Laravel's form. artisan's schedule:run runs it
// every minute from the platform's cron entry.

use Illuminate\Support\Facades\Schedule;

Schedule::command('shop:report')->everyMinute();
