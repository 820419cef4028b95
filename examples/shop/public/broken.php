<?php
// A page that dies half-way, as a real bug would: PHP logs a fatal error to
// Apache's error log and the visitor gets a 500. `vantle test` finds it there.
header('Content-Type: text/plain');
echo "about to call a function that does not exist\n";
shop_function_that_does_not_exist();
