#!/usr/bin/env bash
# tst_package.sh BUILD_DIR VERSION: the Debian package as an administrator gets it. CPack builds it
# from BUILD_DIR; dpkg-deb -x unpacks it into a throwaway folder; its control data and layout are
# checked; then the unpacked velmora-config and velmora run from there, against the test server,
# as a user who may not write the programs' folder. Exit 77 (skipped) without a test server.
set -euo pipefail

build="$1"
version="$2"
readonly CONNECT_SECONDS=30
# An account of this run alone: a connection of another run's program cannot pass for ours.
ACCOUNT="velmora_pkg_$(od -An -N4 -tx1 /dev/urandom | tr -dc '0-9a-f')"
readonly ACCOUNT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The server that ctest allocated to this test under tools/test (see tests/support/TestServer.h);
# without one, the server of the environment.
for ((group = 0; group < ${CTEST_RESOURCE_GROUP_COUNT:-0}; group++)); do
    type_var="CTEST_RESOURCE_GROUP_$group"
    [[ "${!type_var}" == servers ]] || continue
    servers_var="${type_var}_SERVERS"
    id="${!servers_var#id:}"
    id="${id%%,*}"
    env_file="${VELMORA_TEST_POOL:?ctest allocated a server, but VELMORA_TEST_POOL is not set}/$id/env"
    [[ -r "$env_file" ]] || fail "cannot read the allocated server's $env_file"
    # shellcheck source=/dev/null
    source "$env_file"
done

if [[ -z "${VELMORA_TEST_HOST:-}" || -z "${VELMORA_TEST_PORT:-}" || -z "${VELMORA_TEST_SOCKET:-}" ]]; then
    [[ -n "${CI:-}" ]] && fail "no test server: run the tests through tools/test"
    echo "SKIP: no test server: run the tests through tools/test"
    exit 77
fi

admin() {
    mariadb --no-defaults --protocol=socket --socket="$VELMORA_TEST_SOCKET" -uroot --batch \
        --skip-column-names -e "$1"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-package-test.XXXXXX")"
velmora_pid=""
cleanup() {
    if [[ -n "$velmora_pid" ]]; then
        kill "$velmora_pid" 2>/dev/null || true
        wait "$velmora_pid" 2>/dev/null || true
    fi
    admin "DROP USER IF EXISTS '$ACCOUNT'@'%'; DROP DATABASE IF EXISTS \`$ACCOUNT\`" || true
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- The package file and its control data -------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack failed"
fi
deb="$work/cpack/velmora_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no $(basename "$deb") among: $(ls "$work/cpack")"

[[ "$(dpkg-deb -f "$deb" Package)" == velmora ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "version: $(dpkg-deb -f "$deb" Version)"
# Computed from the binaries: a library they link against is missing from a list written by hand.
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libc6 libqt6core6 libqt6widgets6 libmariadb3 libsodium23 libxlsxwriter4; do
    grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
conffiles="$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)"
[[ "$conffiles" == /etc/velmora/Velmora.ini ]] || fail "conffiles: $conffiles"
# Every entry root's, whoever built the package.
foreign="$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"
[[ -z "$foreign" ]] || fail "entries not owned by root: $foreign"

# --- The unpacked layout -------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
for program in velmora velmora-config velmora-convertir; do
    [[ -f "$root/opt/velmora/$program" && -x "$root/opt/velmora/$program" ]] ||
        fail "no executable /opt/velmora/$program"
done
# Each link absolute, as it is read once installed, and reaching a file of the package.
while read -r link target; do
    [[ -L "$root/$link" ]] || fail "/$link is not a link"
    [[ "$(readlink "$root/$link")" == "$target" ]] || fail "/$link -> $(readlink "$root/$link")"
    [[ -f "$root$target" ]] || fail "/$link -> $target, which the package does not hold"
done <<'LINKS'
usr/bin/velmora /opt/velmora/velmora
usr/bin/velmora-config /opt/velmora/velmora-config
usr/bin/velmora-convertir /opt/velmora/velmora-convertir
opt/velmora/Velmora.ini /etc/velmora/Velmora.ini
LINKS

shipped_ini="$root/etc/velmora/Velmora.ini"
[[ "$(sed -n '/^\[Conexión\]/,/^\[/s/^Ruta de Orbalis=//p' "$shipped_ini")" == /opt/orbalis ]] ||
    fail "the shipped Velmora.ini does not name /opt/orbalis in [Conexión]: $(cat "$shipped_ini")"

entry="$root/usr/share/applications/velmora.desktop"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
exec_command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
[[ -L "$root/usr/bin/$exec_command" ]] || fail "desktop entry runs «$exec_command», not a program on the PATH"
icon="$(sed -n 's/^Icon=//p' "$entry")"
icon_file="$root/usr/share/icons/hicolor/32x32/apps/$icon.png"
[[ -f "$icon_file" ]] || fail "no icon «$icon» in the hicolor theme"
[[ "$(identify -format '%m %wx%h' "$icon_file")" == "PNG 32x32" ]] ||
    fail "icon is $(identify -format '%m %wx%h' "$icon_file"), not a 32x32 PNG"

for lang in man/man1 man/es/man1; do
    for page in velmora velmora-config velmora-convertir; do
        [[ -f "$root/usr/share/$lang/$page.1.gz" ]] || fail "no manual page /usr/share/$lang/$page.1.gz"
    done
done
completion="$root/usr/share/bash-completion/completions/velmora-convertir"
[[ -f "$completion" ]] || fail "no bash completion for velmora-convertir"
# shellcheck source=/dev/null
completed="$(source "$completion" && COMP_WORDS=(velmora-convertir --comp) && COMP_CWORD=1 &&
    _velmora_convertir && echo "${COMPREPLY[*]}")"
[[ "$completed" == --comprobar ]] || fail "the completion of «--comp» gives «$completed»"
# Asked from a terminal without a display, each program answers, the window's too.
for program in velmora velmora-config velmora-convertir; do
    said="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/opt/velmora/$program" --version 2>&1)" ||
        fail "$program --version without a display: $said"
    [[ "$said" == "$program $version" ]] || fail "$program --version says «$said»"
    said="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/opt/velmora/$program" --help 2>&1)" ||
        fail "$program --help without a display: $said"
    [[ "$said" == *"--version"* ]] || fail "$program --help says «$said»"
done
# Linked by any other binary, the terminal's program would need a display to start.
if objdump -p "$root/opt/velmora/velmora-convertir" | grep -q 'NEEDED.*libQt6\(Gui\|Widgets\)'; then
    fail "velmora-convertir links a Qt library that needs a display"
fi

# --- The unpacked programs, run by a user who may not write their folder -------------------------
home="$work/home"
mkdir -p "$home" "$work/bin"
chmod 0755 "$work"
as_user=()
if ((EUID == 0)); then
    # Root writes everywhere; nobody does not write the root-owned unpacked tree.
    chown 65534:65534 "$home"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
run_as_user() {
    "${as_user[@]}" env HOME="$home" "$@"
}

# The shipped Velmora.ini with the Orbalis folder of this test, in place of the link that would
# reach this machine's /etc.
orbalis="$home/orbalis"
rm "$root/opt/velmora/Velmora.ini"
sed "s|^Ruta de Orbalis=.*|Ruta de Orbalis=$orbalis|" "$shipped_ini" >"$root/opt/velmora/Velmora.ini"
((EUID == 0)) || chmod -R a-w "$root/opt/velmora"
if run_as_user test -w "$root/opt/velmora"; then
    fail "the test user may write $root/opt/velmora"
fi

password="pkg_$(od -An -N8 -tx1 /dev/urandom | tr -dc '0-9a-f')"
admin "DROP USER IF EXISTS '$ACCOUNT'@'%'; CREATE USER '$ACCOUNT'@'%' IDENTIFIED BY '$password'"

config="$root/opt/velmora/velmora-config"
run_as_user "$config" --crear --servidor="$VELMORA_TEST_HOST" --puerto="$VELMORA_TEST_PORT" \
    --usuario="$ACCOUNT" --password "$orbalis" <<<"$password" >"$work/config.log" 2>&1 ||
    { cat "$work/config.log" >&2; fail "velmora-config --crear failed"; }

# Started through a link of its own, as /usr/bin/velmora starts it: the program must still find
# its folder, and the Velmora.ini there, to reach the server.
ln -s "$root/opt/velmora/velmora" "$work/bin/velmora"
# Not through the function: a background function runs in a subshell of its own, and $! would be
# that subshell's, not the program's.
"${as_user[@]}" env HOME="$home" "$work/bin/velmora" >"$work/velmora.log" 2>&1 &
velmora_pid=$!
connected=""
for _ in $(seq 1 $((CONNECT_SECONDS * 5))); do
    count="$(admin "SELECT COUNT(*) FROM information_schema.processlist WHERE user='$ACCOUNT'")"
    if ((count > 0)); then
        connected=yes
        break
    fi
    kill -0 "$velmora_pid" 2>/dev/null || break
    sleep 0.2
done
if [[ -z "$connected" ]]; then
    kill -0 "$velmora_pid" 2>/dev/null && state="still running" || state="ended"
    cat "$work/velmora.log" >&2
    fail "the unpacked velmora ($state) did not connect as $ACCOUNT within ${CONNECT_SECONDS} s"
fi
kill -0 "$velmora_pid" 2>/dev/null || fail "velmora ended after connecting: $(cat "$work/velmora.log")"

# The terminal's program through its own link, with nothing but the store: one table of the
# account's own converted, the report where it was asked for.
admin "CREATE DATABASE \`$ACCOUNT\`; CREATE TABLE \`$ACCOUNT\`.t (id INT PRIMARY KEY) ENGINE=InnoDB;
       GRANT ALL ON \`$ACCOUNT\`.* TO '$ACCOUNT'@'%'"
ln -s "$root/opt/velmora/velmora-convertir" "$work/bin/velmora-convertir"
report="$home/informe.csv"
if ! run_as_user "$work/bin/velmora-convertir" --a-myisam --si --base="$ACCOUNT" --informe="$report" \
    </dev/null >"$work/convertir.log" 2>&1; then
    cat "$work/convertir.log" >&2
    fail "the unpacked velmora-convertir failed"
fi
[[ "$(admin "SELECT ENGINE FROM information_schema.tables WHERE TABLE_SCHEMA='$ACCOUNT'")" == MyISAM ]] ||
    fail "velmora-convertir left the table $(admin "SELECT ENGINE FROM information_schema.tables WHERE TABLE_SCHEMA='$ACCOUNT'")"
grep -q "^Informe: $report\$" "$work/convertir.log" || fail "no report path: $(cat "$work/convertir.log")"
[[ -f "$report" ]] || fail "no report at $report"

echo "PASS: $(basename "$deb") unpacked; velmora-config stored, velmora connected and velmora-convertir converted as $ACCOUNT"
