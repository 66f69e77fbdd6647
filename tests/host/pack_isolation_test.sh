#!/usr/bin/env bash
# veldor-pack needs nothing but itself and its inputs: with an empty
# environment it starts no other program and opens no file besides the
# system's shared libraries, the application folder's files and its own
# output: a file without a name in OUT's folder (or, where the file system
# has no such files, a hidden temporary name), linked to a temporary name
# and renamed to OUT. Folders from OUT's up to the root are opened only to
# be told apart or held (O_PATH), never read.
set -euo pipefail
pack=$(realpath "$1")
app_files=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir app
cp "$app_files"/*.dll app/

env -i strace -f -qq -e trace=execve,execveat,open,openat,creat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat \
  -o trace.log "$pack" app --main probe_app.dll -o out.exe -q
[ -s out.exe ] || { echo "no executable written"; exit 1; }

calls=$(sed -E 's/^[0-9]+ +//; s/ = .*//' trace.log)
execs=$(grep -cE '^execve(at)?\(' <<<"$calls")
[ "$execs" -eq 1 ] || { echo "veldor-pack started another program:"; grep -E '^execve' <<<"$calls"; exit 1; }
unexpected=$(grep -vE '^execve\(' <<<"$calls" |
  grep -vE '^openat\(AT_FDCWD, "(/etc/ld\.so\.cache|/lib/[^"]*|/usr/lib/[^"]*)", O_RDONLY\|O_CLOEXEC\)$' |
  grep -vE '^openat\(AT_FDCWD, "app(/[^"]*)?", O_RDONLY' |
  grep -vE '^openat\((AT_FDCWD, "\."|[0-9]+, "\.\."), O_RDONLY\|O_CLOEXEC\|O_PATH(\|O_DIRECTORY)?\)$' |
  grep -vE '^openat\([0-9]+, "\.", O_WRONLY\|O_CLOEXEC\|O_TMPFILE, 0600\)$' |
  grep -vE '^openat\([0-9]+, "\.veldor-pack\.[A-Za-z0-9]{6}", O_WRONLY\|O_CREAT\|O_EXCL' |
  grep -vE '^unlinkat\([0-9]+, "\.veldor-pack\.[A-Za-z0-9]{6}", 0\)$' |
  grep -vE '^linkat\(AT_FDCWD, "/proc/self/fd/[0-9]+", [0-9]+, "\.veldor-pack\.[A-Za-z0-9]{6}", AT_SYMLINK_FOLLOW\)$' |
  grep -vE '^renameat\([0-9]+, "\.veldor-pack\.[A-Za-z0-9]{6}", [0-9]+, "out\.exe"\)$' || true)
[ -z "$unexpected" ] || { echo "veldor-pack touched more than its inputs and output:"; echo "$unexpected"; exit 1; }
echo "packed with nothing but its inputs"
