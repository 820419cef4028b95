<?php
// The name of the user this PHP process runs as.
function shop_user_name(): string
{
    $entry = function_exists('posix_getpwuid') ? posix_getpwuid(posix_geteuid()) : false;
    return $entry === false ? 'uid ' . getmyuid() : $entry['name'];
}
