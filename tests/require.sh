# Sourced by the cross-program test scripts: a peer program that is missing
# fails the test with what to install; it never turns into a skip.
#   require_program <command> <Debian package> [what it is for]
require_program() {
  if ! command -v "$1" > /dev/null 2>&1; then
    echo "FAIL: '$1' is not installed; install the Debian package '$2' (./run deps does)${3:+ — $3}" >&2
    exit 1
  fi
}

# The headless browser: Debian names it chromium, other systems chromium-browser.
require_chromium() {
  browser=$(command -v chromium || command -v chromium-browser || true)
  if [ -z "$browser" ]; then
    echo "FAIL: no Chromium; install the Debian package 'chromium' (./run deps does)" >&2
    exit 1
  fi
}
