#!/usr/bin/env bash
# plugin-host from the outside: its output, its trace, and a one-line message
# with a non-zero exit status for every way a run can fail.
# Usage: plugin_host_cli_test.sh WORKDIR PLUGIN NO_ENTRY_MODULE OVERRUN_MODULE COMMAND...
# (COMMAND runs plugin-host, possibly through an emulator; paths given to it
# are relative to WORKDIR so that they mean the same under Wine.)
set -u
workdir=$1 plugin=$2 no_entry=$3 overrun=$4
shift 4
host=("$@")
mkdir -p "$workdir" && cd "$workdir" || exit 1
cp "$plugin" "./$(basename "$plugin")"
cp "$no_entry" "./$(basename "$no_entry")"
cp "$overrun" "./$(basename "$overrun")"
plugin=./$(basename "$plugin")
no_entry=./$(basename "$no_entry")
overrun=./$(basename "$overrun")

failures=0
pass=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    pass=$((pass + 1))
  else
    echo "FAIL: $name" >&2
    failures=$((failures + 1))
  fi
}

printf 'abcd' >abcd.txt
printf 'YWJj\r\nZA==\r\n' >expected-wrap4.txt

"${host[@]}" "$plugin" --list >list.out 2>list.err
check "--list exits 0" [ $? -eq 0 ]
tr -d '\r' <list.out >list.txt
check "--list names EncodeBase64 first" grep -qx 'EncodeBase64(data As String, lineWrap As Integer = 76) As String' <(head -n 1 list.txt)

"${host[@]}" "$plugin" EncodeBase64 abcd.txt >enc.out 2>enc.err
check "encodes a file" [ "$(cat enc.out)" = "YWJjZA==" ]

"${host[@]}" "$plugin" EncodeBase64 --line-wrap 4 abcd.txt >wrap.out 2>/dev/null
check "--line-wrap 4 gives CR LF after every group" cmp -s wrap.out expected-wrap4.txt

"${host[@]}" "$plugin" EncodeBase64 <abcd.txt >stdin.out 2>/dev/null
check "reads standard input" [ "$(cat stdin.out)" = "YWJjZA==" ]

"${host[@]}" "$plugin" EncodeBase64 --trace abcd.txt >/dev/null 2>trace.err
check "--trace shows the host calls" grep -q 'ORBALockString(#1)' trace.err
check "--trace shows the ASCII tag" grep -q 'encoding code 1536' trace.err

printf 'YWJj' >yWJj.txt
"${host[@]}" "$plugin" DecodeBase64 --encoding UTF-8 --trace yWJj.txt >dec.out 2>dec.err
check "decodes with an encoding" [ "$(cat dec.out)" = "abc" ]
check "--trace shows the encoding the result was tagged with" grep -q 'tagged UTF-8' dec.err

one_line_failure() {  # NAME PATTERN ARGS...
  local name=$1 pattern=$2
  shift 2
  "${host[@]}" "$@" >fail.out 2>fail.err
  local status=$?
  check "$name: non-zero exit" [ $status -ne 0 ]
  check "$name: exit is not a crash" [ $status -lt 128 ]
  check "$name: one line on standard error" [ "$(tr -d '\r' <fail.err | grep -c .)" -eq 1 ]
  check "$name: says why" grep -q "$pattern" fail.err
}

one_line_failure "unknown method" "no method NoSuchMethod" "$plugin" NoSuchMethod abcd.txt
one_line_failure "missing file" "cannot open" "$plugin" EncodeBase64 no-such-file.txt
one_line_failure "plug-in not loadable" "cannot load" ./no-such-plugin.bin --list
one_line_failure "no ORBAPluginMain" "no export ORBAPluginMain" "$no_entry" --list
one_line_failure "method returns nil" "returned nil" "$plugin" EncodeBase64 --missing ORBABuildString abcd.txt
one_line_failure "method writes past its result" "host error: .*terminator byte" "$overrun" Overrun abcd.txt
check "no output after a host error" [ ! -s fail.out ]

echo "$pass passed, $failures failed"
[ $failures -eq 0 ]
