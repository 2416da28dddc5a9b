#!/bin/sh
# Starts the credential daemon munged when it is not running: creates its key
# when missing (readable by the munge user only) and its socket, state and log
# folders, then runs it as its own user. Needs root (or sudo) the first time;
# a daemon already answering is left alone. Exit 0 once munged answers.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo

answers() {
  munge -n </dev/null 2>/dev/null | unmunge >/dev/null 2>&1
}

if answers; then
  exit 0
fi
command -v munged >/dev/null 2>&1 || [ -x /usr/sbin/munged ] || {
  echo "start-munge: munged is not installed (tools/install-deps.sh installs it)" >&2
  exit 1
}
MUNGED=$(command -v munged 2>/dev/null || echo /usr/sbin/munged)
$SUDO mkdir -p /etc/munge /run/munge /var/lib/munge /var/log/munge
$SUDO chown munge:munge /run/munge /var/lib/munge /var/log/munge
$SUDO chmod 0755 /run/munge
$SUDO chmod 0700 /var/lib/munge /var/log/munge
if [ ! -s /etc/munge/munge.key ]; then
  if command -v mungekey >/dev/null 2>&1; then
    $SUDO mungekey --create --keyfile=/etc/munge/munge.key
  else
    $SUDO dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 2>/dev/null
  fi
fi
$SUDO chown munge:munge /etc/munge/munge.key
$SUDO chmod 0400 /etc/munge/munge.key
if command -v runuser >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  runuser -u munge -- "$MUNGED"
else
  $SUDO -u munge "$MUNGED"
fi
# munged forks into the background; wait (bounded) until it answers.
i=0
while [ $i -lt 50 ]; do
  answers && exit 0
  sleep 0.1
  i=$((i + 1))
done
echo "start-munge: munged does not answer" >&2
exit 1
