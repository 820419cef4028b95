# Sourced by the install and stand-in scripts: the Debian archive this
# machine already uses, so that no host name is written into the project.

# Prints the first URIs of a deb822 source, else the address of the first
# "deb" line, skipping the security archive; nothing when there is none.
debian_archive() {
  local uri=""
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" {
        for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /=/ && $i !~ /\]$/) { if ($i !~ /security/) print $i; break }
      }' /etc/apt/sources.list | head -n 1)
  fi
  printf '%s\n' "$uri"
}
