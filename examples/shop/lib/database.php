<?php
// Where the shop finds its database. Web requests get the container's
// environment (locally Vantle's app.env sets DB_HOST and the rest under
// Laravel's names). Deployment scripts run in a login shell that starts from
// an empty environment, so they, like the app on Morvale, read the mounted
// configuration file config/app.ini instead.

// The settings as [host, port, database, username, password, source].
function shop_database_settings(string $appDir): array
{
    $host = getenv('DB_HOST');
    if ($host !== false && $host !== '') {
        return [
            'host' => $host,
            'port' => (int) (getenv('DB_PORT') ?: 3306),
            'database' => (string) getenv('DB_DATABASE'),
            'username' => (string) getenv('DB_USERNAME'),
            'password' => (string) getenv('DB_PASSWORD'),
            'source' => 'environment',
        ];
    }

    $file = $appDir . '/config/app.ini';
    $ini = is_readable($file) ? parse_ini_file($file, true, INI_SCANNER_RAW) : false;
    if ($ini === false || !isset($ini['database'])) {
        throw new RuntimeException("no DB_HOST in the environment and no [database] in {$file}");
    }
    $db = $ini['database'];
    return [
        'host' => $db['host'] ?? '',
        'port' => (int) ($db['port'] ?? 3306),
        'database' => $db['name'] ?? '',
        'username' => $db['user'] ?? '',
        'password' => $db['password'] ?? '',
        'source' => 'config/app.ini',
    ];
}

function shop_connect(array $settings): PDO
{
    $dsn = sprintf('mysql:host=%s;port=%d;dbname=%s;charset=utf8mb4',
        $settings['host'], $settings['port'], $settings['database']);
    return new PDO($dsn, $settings['username'], $settings['password'], [
        PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
        PDO::ATTR_TIMEOUT => 5,
    ]);
}
