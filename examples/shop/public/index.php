<?php
// The shop's front page shows, one fact per line, what the platform gave it:
// the proxy's headers, the build script's stamp, whether Apache may write the
// writable folders, and the row the deployment wrote into the database.

require __DIR__ . '/../lib/database.php';
require __DIR__ . '/../lib/identity.php';

$app = dirname(__DIR__);
$facts = [];
$facts['served by'] = shop_user_name();
$facts['x-forwarded-for'] = $_SERVER['HTTP_X_FORWARDED_FOR'] ?? '(none)';
$facts['x-forwarded-proto'] = $_SERVER['HTTP_X_FORWARDED_PROTO'] ?? '(none)';

$stamp = @file_get_contents('/usr/local/share/shop/build-stamp');
$facts['build'] = $stamp === false ? '(no stamp: the build script did not run)' : trim($stamp);

foreach (['storage/framework', 'bootstrap/cache'] as $folder) {
    $written = @file_put_contents("{$app}/{$folder}/last-visit.txt", date('c') . "\n");
    $facts[$folder] = $written === false ? 'not writable' : 'writable';
}

try {
    $settings = shop_database_settings($app);
    $db = shop_connect($settings);
    $count = (int) $db->query('SELECT COUNT(*) FROM greetings')->fetchColumn();
    $row = $db->query('SELECT message, written_by FROM greetings ORDER BY id LIMIT 1')->fetch(PDO::FETCH_ASSOC);
    $facts['database'] = "connected with settings from {$settings['source']}";
    $facts['greeting'] = $row === false ? '(no row)' : "{$row['message']} (written by {$row['written_by']})";
    $facts['greetings'] = (string) $count;
} catch (Throwable $e) {
    $facts['database'] = 'error: ' . $e->getMessage();
}

header('Content-Type: text/html; charset=utf-8');
echo "<!doctype html>\n<title>Shop</title>\n<h1>Shop</h1>\n<pre>\n";
foreach ($facts as $name => $value) {
    echo htmlspecialchars("{$name}: {$value}"), "\n";
}
echo "</pre>\n";
