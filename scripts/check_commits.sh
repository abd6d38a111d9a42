#!/usr/bin/env bash
# Checks the commits of this branch that its base (default main, or the
# first argument) does not have, merges aside: each subject at most 72
# characters, and a body that says why.  Outside a git checkout, or without
# the base, there is nothing to check.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-main}
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null 2>&1; then
  echo "check_commits: no $base here, nothing checked"
  exit 0
fi
failed=0
for c in $(git rev-list --no-merges "$base..HEAD"); do
  subject=$(git log -1 --format=%s "$c")
  body=$(git log -1 --format=%b "$c" | tr -d '[:space:]')
  if (( ${#subject} > 72 )); then
    echo "commit $(git rev-parse --short "$c"): subject of ${#subject} characters (at most 72): $subject"
    failed=1
  fi
  if [[ -z $body ]]; then
    echo "commit $(git rev-parse --short "$c"): no body: $subject"
    failed=1
  fi
done
exit $failed
