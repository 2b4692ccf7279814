# Shared by the script tests: failing, skipping a test whose tool is missing (a failure under
# CI, where tests/install-deps has installed it), and a scratch directory removed at the end.

fail() {
    echo "FAIL: $*"
    exit 1
}

require() {   # require WHAT COMMAND...
    what=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        [ -n "${CI:-}" ] && fail "$what is not installed (CI is set; tests/install-deps installs it)"
        echo "SKIP: $what is not installed (tests/install-deps installs it)"
        exit 77
    fi
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vistra-script-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
