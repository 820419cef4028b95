#!/bin/sh
# Written by Vantle: starts the cron loop beside Apache in the app container.
#
# Morvale's host runs each cron entry with an engine exec, as the user
# prisoner, inside the live app container. Locally cron.php (next to this
# script) does the same from inside the container, because a companion
# container would need the engine's socket, which is root on your computer.
# The container's command is this script followed by Apache's command; it runs
# after Morvale's entrypoint has run the deployments.
#
# Schedules, output lines and PHP versions: see the comment at the top of
# cron.php. Output lines read "cron:<name> > command", "cron:<name> | line",
# "cron:<name> ! line" and "cron:<name> < exit 0 after 1.2s".

here=$(cd "$(dirname "$0")" && pwd)
logs=/morvale/logs/cron-jobs

mkdir -p "$logs"
chown prisoner:prisoner "$logs"

# An engine exec as prisoner gives the command prisoner's HOME and otherwise
# the container's environment; so does this.
if command -v setpriv >/dev/null 2>&1; then
    HOME=/home/prisoner setpriv \
        --reuid="$(id -u prisoner)" --regid="$(id -g prisoner)" --init-groups \
        php "$here/cron.php" "$here/cron.json" &
else
    HOME=/home/prisoner su -m -s /bin/sh prisoner \
        -c "php '$here/cron.php' '$here/cron.json'" &
fi

# Apache, exactly as the container would have started it without cron.
exec "$@"
