#!/usr/bin/env bash
# Brings the bundled example app up the way a developer does: `vantle up` on a
# copy of examples/shop, then `vantle status`. The stack is left running so
# you can look at it; the last lines say where and how to stop it.
#
# The engine is the one that answers, or one started as the tests start it
# (and left running). Morvale's image and Docker Hub cannot be reached from
# every machine, so the demo runs on the tests' offline stand-in images,
# built once; a second demo reuses them, the copy and its database.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target vantle
vantle=$PWD/build/release/vantle

engine_env=$(bash scripts/engine.sh start)
eval "$engine_env"
standins_env=$(bash scripts/standins.sh)
eval "$standins_env"
export VANTLE_PROXY_IMAGE=$VANTLE_E2E_PROXY_IMAGE VANTLE_MYSQL_IMAGE=$VANTLE_E2E_MYSQL_IMAGE
# Debian's docker program, not another one that may come first on the path.
export PATH=/usr/bin:$PATH

app=$PWD/build/demo/shop
mkdir -p "$app"
# The app's files are refreshed; .vantle (with the database passwords) and
# the configuration file are kept from an earlier demo.
(cd examples/shop && tar --exclude=./.vantle --exclude=./config/app.ini -cf - .) | (cd "$app" && tar -xf -)
if [ ! -f "$app/config/app.ini" ]; then
  # As the app's README says: the configuration file starts from its
  # example, with the local database's password that Vantle generated.
  "$vantle" -C "$app" status >/dev/null 2>&1 || true
  password=$(sed -n 's/^MYSQL_PASSWORD=//p' "$app/.vantle/mysql.env")
  sed "s/^password =\$/password = $password/" "$app/config/app.ini.example" >"$app/config/app.ini"
fi
"$vantle" version
echo "\$ vantle up    (in $app)"
"$vantle" -C "$app" up
echo "\$ vantle status"
"$vantle" -C "$app" status

cat <<DONE
The example shop runs at http://localhost:8080 (try: curl http://localhost:8080/).
Stop it with:
    DOCKER_HOST=$DOCKER_HOST $vantle -C $app down
DONE
if [ "${VANTLE_ENGINE_STARTED:-}" = 1 ]; then
  echo "and stop the engine the demo started with: bash scripts/engine.sh stop"
fi
