# Sourced by the other scripts: the number of parallel jobs for builds and
# test runs. JOBS sets it (e.g. JOBS=4 ./scripts/test.sh); every core otherwise.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
