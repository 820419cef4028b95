<?php
// The shop answers: enough for a health check and a smoke test.
header('Content-Type: text/plain');
echo "ok\n";
