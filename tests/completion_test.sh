#!/usr/bin/env bash
# The bash completion (dist/bash-completion/quenderlin) as bash calls it on Tab: the completion
# function is run with COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT set as bash sets them,
# and what it leaves in COMPREPLY is checked, on real files in a fresh folder. The
# bash-completion package is not needed. 77 when this bash has no programmable completion.
#
# usage: completion_test.sh SOURCE_FOLDER
#        completion_test.sh COMPLETION_FILE     (an installed one, such as a package's)
set -uo pipefail
if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE_FOLDER|COMPLETION_FILE" >&2
    exit 2
fi
if [ -d "$1" ]; then
    completion=$(realpath "$1")/dist/bash-completion/quenderlin
else
    completion=$(realpath "$1")
fi
[ -f "$completion" ] || {
    echo "no completion file at $completion" >&2
    exit 1
}
if ((BASH_VERSINFO[0] < 4)) || ! type -t compgen >/dev/null || ! type -t complete >/dev/null; then
    echo "this bash ($BASH_VERSION) has no programmable completion: nothing to check"
    exit 77
fi

# shellcheck source-path=SCRIPTDIR source=../dist/bash-completion/quenderlin
source "$completion"

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

registered=$(complete -p quenderlin 2>/dev/null)
[[ $registered == *"-F _quenderlin"* ]] || fail "not completed by _quenderlin: $registered"
# With nothing of its own to offer (a dash when both switches are given), readline's file names.
[[ $registered == *"-o default"* ]] || fail "no fall-back to file names: $registered"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch 'part 1.bin' 'part 2.bin' partial other 'a:b c' 'a:bx' "it's"
mkdir parts sub
touch sub/inner.bin

# Runs the completion on LINE, the cursor at its end, bash having split it into the WORDS given;
# prints the matches sorted, one a line.
matches() { # LINE WORD...
    local line=$1
    shift
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=(unchanged)
    _quenderlin quenderlin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" ||
        fail "_quenderlin returned $? for: $line"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() { # WHAT WANTED GOT
    [ "$2" = "$3" ] || fail "$1: expected [${2//$'\n'/|}], got [${3//$'\n'/|}]"
}

# The switches.
expect "a dash" $'-d\n-k' "$(matches 'quenderlin -' quenderlin -)"
expect "-k" "-k" "$(matches 'quenderlin -k' quenderlin -k)"
expect "a dash after the destination" $'-d\n-k' "$(matches 'quenderlin out -' quenderlin out -)"
# A switch given again would turn its first place into a file name.
expect "a dash after -k" "-d" "$(matches 'quenderlin -k -' quenderlin -k -)"
expect "a dash after -K" "-d" "$(matches 'quenderlin -K out -' quenderlin -K out -)"
expect "a dash after -D" "-k" "$(matches 'quenderlin out a -D -' quenderlin out a -D -)"
expect "a dash after -k and -d" "" "$(matches 'quenderlin -k -d -' quenderlin -k -d -)"
# -kd is a file name; neither switch is given by it.
expect "a dash after -kd" $'-d\n-k' "$(matches 'quenderlin -kd -' quenderlin -kd -)"

# File names: every match, the names with a space whole.
parts=$'part 1.bin\npart 2.bin\npartial\nparts'
expect "a prefix" "$parts" "$(matches 'quenderlin out part' quenderlin out part)"
expect "a prefix after -k" "$parts" "$(matches 'quenderlin -k out part' quenderlin -k out part)"
expect "the destination" "$parts" "$(matches 'quenderlin -d part' quenderlin -d part)"
expect "no prefix" $'a:b c\na:bx\nit\x27s\nother\npart 1.bin\npart 2.bin\npartial\nparts\nsub' \
    "$(matches 'quenderlin out ' quenderlin out '')"
expect "no match" "" "$(matches 'quenderlin out nothing' quenderlin out nothing)"
expect "a folder's files" "sub/inner.bin" "$(matches 'quenderlin out sub/' quenderlin out sub/)"
# The word as typed, quoted: the name it stands for is matched.
two=$'part 1.bin\npart 2.bin'
expect "an escaped space" "part 1.bin" \
    "$(matches 'quenderlin out part\ 1' quenderlin out 'part\ 1')"
expect "an escaped space, last" "$two" \
    "$(matches 'quenderlin out part\ ' quenderlin out 'part\ ')"
expect "in double quotes" "part 2.bin" \
    "$(matches 'quenderlin out "part 2' quenderlin out '"part 2')"
expect "in single quotes" "$two" "$(matches "quenderlin out 'part " quenderlin out "'part ")"
expect "an escaped quote" "it's" "$(matches "quenderlin out it\\'" quenderlin out "it\\'")"
# Bash splits the words at a colon, and readline replaces what follows it only.
expect "after a colon" $'b c\nbx' "$(matches 'quenderlin out a:b' quenderlin out a : b)"
expect "right after a colon" $'b c\nbx' "$(matches 'quenderlin out a:' quenderlin out a :)"
expect "a colon quoted" $'a:b c' "$(matches 'quenderlin out "a:b ' quenderlin out '"a:b ')"
# Called with COMP_WORDS alone, as some callers do.
unset COMP_LINE COMP_POINT
COMP_WORDS=(quenderlin -k out 'part\ 2')
COMP_CWORD=3
_quenderlin
expect "without COMP_LINE" "part 2.bin" "$(printf '%s\n' "${COMPREPLY[@]}")"
COMP_WORDS=(quenderlin -k -)
COMP_CWORD=2
_quenderlin
expect "a dash without COMP_LINE" "-d" "$(printf '%s\n' "${COMPREPLY[@]}")"

echo "completion checks done, $failures failures"
[ "$failures" = 0 ]
