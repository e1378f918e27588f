#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's way to convert an archive on many machines, run for real: an
# sshd of our own on a free loopback port (a host key and a user key made for
# the run, a login folder of its own), two logins to it, and GNU parallel
# copying each CT file there (--transferfile), converting it with ctconv,
# bringing the PNG back (--return) and removing both copies (--cleanup),
# with a job log. One input is made to fail; --resume-failed then runs that
# job alone. Every output is compared with a local decode, and the login
# folder must be empty afterwards. sshd is stopped by its process id on every
# path. Where sshd cannot run here, the test says why and is skipped (77).
#
#   ssh_parallel_test.sh CTCONV CTSAMPLE
set -euo pipefail
ctconv=$(readlink -f "$1") ctsample=$(readlink -f "$2")

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

sshd_bin=/usr/sbin/sshd
[ -x "$sshd_bin" ] || skip "no $sshd_bin (Debian's openssh-server)"
for tool in ssh ssh-keygen parallel rsync perl; do
  command -v "$tool" >/dev/null || skip "no $tool on the path"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ctfilter-ssh-test.XXXXXX")"
sshd_pid=""
stop_sshd() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  fi
}
trap 'stop_sshd; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

user="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  # sshd as root separates privileges into this folder.
  { mkdir -p /run/sshd && chmod 0755 /run/sshd; } || skip "cannot make /run/sshd, sshd's privilege separation folder"
fi

# A free port on the loopback interface.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])') ||
  skip "cannot find a free loopback port"

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" -C ctfilter-test-host
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key" -C ctfilter-test-user
remote="$work/remote"
archive="$work/archive"
mkdir -p "$remote" "$archive" "$work/bin" "$work/parallel-home"
# ctconv on the remote side's path, as on a machine that has it installed.
ln -s "$ctconv" "$work/bin/ctconv"
# The key logs in to the login folder, whatever it is asked to run there,
# with ctconv on the path.
# shellcheck disable=SC2016 # $SSH_ORIGINAL_COMMAND is for the remote shell to expand
printf 'command="cd %s && exec /bin/sh -c \\"$SSH_ORIGINAL_COMMAND\\"",environment="PATH=%s",no-pty,no-agent-forwarding,no-X11-forwarding %s\n' \
  "$remote" "$work/bin:/usr/local/bin:/usr/bin:/bin" "$(cat "$work/user_key.pub")" >"$work/authorized_keys"
chmod 0600 "$work/authorized_keys"

cat >"$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
UsePAM no
StrictModes no
PermitUserEnvironment PATH
LogLevel VERBOSE
CONF

printf 'ctfilter-test %s\n' "$(cut -d' ' -f1,2 "$work/host_key.pub")" >"$work/known_hosts"
cat >"$work/ssh_config" <<CONF
Host scan1 scan2
  HostName 127.0.0.1
  Port $port
  User $user
  HostKeyAlias ctfilter-test
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking yes
  IdentityFile $work/user_key
  IdentitiesOnly yes
  BatchMode yes
  ConnectTimeout 10
  LogLevel ERROR
CONF

# sshd in the foreground of a background job, so that its process id is
# the one to stop.
"$sshd_bin" -t -f "$work/sshd_config" >"$work/sshd-check.log" 2>&1 ||
  skip "sshd refuses to run here: $(tr '\n' ' ' <"$work/sshd-check.log")"
"$sshd_bin" -D -e -f "$work/sshd_config" >"$work/sshd.log" 2>&1 &
sshd_pid=$!
ready=0
for _ in $(seq 1 100); do
  if ! kill -0 "$sshd_pid" 2>/dev/null; then
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
    skip "sshd did not start: $(tail -n 5 "$work/sshd.log" | tr '\n' ' ')"
  fi
  if ssh -F "$work/ssh_config" scan1 true 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
[ "$ready" -eq 1 ] || fail "no login through sshd on port $port: $(tail -n 20 "$work/sshd.log")"
[ "$(ssh -F "$work/ssh_config" scan2 pwd)" = "$remote" ] || fail "the login does not land in $remote"

# The archive: CT files of several sizes, and one that is not a CT file.
names=(a b c d e f)
for i in "${!names[@]}"; do
  "$ctsample" $((40 + 13 * i)) $((24 + 7 * i)) "$archive/${names[$i]}.sct" >/dev/null
done
printf 'not a Scitex CT file\n' >"$archive/broken.sct"
# What each good file decodes to here.
mkdir -p "$work/local"
for n in "${names[@]}"; do
  "$ctconv" decode --quiet "$archive/$n.sct" "$work/local/$n.png"
done

export PARALLEL_HOME="$work/parallel-home"
touch "$PARALLEL_HOME/will-cite"
run_parallel() {
  (cd "$archive" &&
    parallel --ssh "ssh -F $work/ssh_config" "$@" --sshlogin 2/scan1,2/scan2 \
      --transferfile '{}' --return '{.}.png' --cleanup \
      --joblog convert.log \
      ctconv decode '{}' '{.}.png' ::: *.sct)
}

set +e
run_parallel >"$work/run1.log" 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || fail "parallel's status is $status, not 1 (one failed job): $(cat "$work/run1.log")"
grep -q "broken.sct" "$work/run1.log" || fail "ctconv's message does not name the failed file: $(cat "$work/run1.log")"
for n in "${names[@]}"; do
  [ -f "$archive/$n.png" ] || fail "$n.png did not come back: $(cat "$work/run1.log")"
  cmp -s "$archive/$n.png" "$work/local/$n.png" || fail "$n.png differs from a local decode"
done
[ ! -e "$archive/broken.png" ] || fail "a failed job left broken.png"
# Every job ran over ssh, none here; the job log names each.
jobs=$(tail -n +2 "$archive/convert.log")
[ "$(grep -c . <<<"$jobs")" -eq 7 ] || fail "the job log holds not 7 jobs: $jobs"
if awk -F'\t' '$2 != "scan1" && $2 != "scan2"' <<<"$jobs" | grep -q .; then
  fail "jobs ran elsewhere than the two logins: $jobs"
fi
leftover=$(find "$remote" -mindepth 1)
[ -z "$leftover" ] || fail "copies were left in the login folder: $leftover"

# The failed input mended: --resume-failed runs that job again, and only it.
"$ctsample" 31 17 "$archive/broken.sct" >/dev/null
"$ctconv" decode --quiet "$archive/broken.sct" "$work/local/broken.png"
before=$(wc -l <"$archive/convert.log")
set +e
run_parallel --resume-failed >"$work/run2.log" 2>&1
status=$?
set -e
[ "$status" -eq 0 ] || fail "the resumed run's status is $status: $(cat "$work/run2.log")"
added=$(tail -n +$((before + 1)) "$archive/convert.log")
[ "$(grep -c . <<<"$added")" -eq 1 ] || fail "--resume-failed ran not just the failed job: $added"
grep -q 'ctconv decode broken.sct broken.png' <<<"$added" || fail "--resume-failed ran: $added"
cmp -s "$archive/broken.png" "$work/local/broken.png" || fail "broken.png, resumed, differs from a local decode"
leftover=$(find "$remote" -mindepth 1)
[ -z "$leftover" ] || fail "copies were left in the login folder: $leftover"

stop_sshd
echo "ssh scale-out test passed (port $port)"
