#!/bin/sh
# Runs once as root while the image is built, alone in an otherwise empty
# folder. It leaves a stamp outside /morvale/src (which the app's folder hides
# in mount mode) so the front page can show that it ran, and as whom.
set -eu
mkdir -p /usr/local/share/shop
printf 'built by %s in %s\n' "$(id -un)" "$(pwd)" >/usr/local/share/shop/build-stamp
