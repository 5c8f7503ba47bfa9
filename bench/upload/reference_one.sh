#!/usr/bin/env bash
# The reference for the upload benchmark: one file through the two-step intake protocol with
# the curl command-line tool, the way a shell script would do it.
#
#   reference_one.sh <intake url> <asset upload token> <file>
#
# Step 1 posts the JSON upload request; step 2, when the answer says UPLOAD, sends the file
# as multipart/form-data with the answer's method, fields and headers. With UPLOAD_TIME_FILE
# set, the wall time of step 2 alone is written there (seconds).
set -euo pipefail

url=$1 asset=$2 file=$3

sha=$(sha256sum -- "$file")
sha=${sha%% *}
size=$(stat -c %s -- "$file")
request=$(jq -cn --arg asset "$asset" --arg sha "$sha" --arg size "$size" --arg path "$file" \
  '{asset: {id: $asset}, files: [{expectedAttributes: {identifiers: [{sha256: $sha}],
    size: $size}, filePath: $path}]}')

answer=$(curl -sS --fail -H 'Content-Type: application/json' --data-binary "$request" \
  "${url%/}/v2021.05/upload")

# One jq run turns the answer into lines: action, method, URL, file field, then "F name=value"
# for each form field and "H name: value" for each header.
args=()
{
  read -r action
  read -r method
  read -r upload_url
  read -r file_field
  while IFS= read -r line; do
    case $line in
      F\ *) args+=(--form-string "${line#F }") ;;
      H\ *) args+=(-H "${line#H }") ;;
    esac
  done
} < <(jq -r '.fileActions | if length != 1 then error("want one file action") else .[0] end
  | .action, (.method // "POST"), .uploadUrl, .fileField,
    ((.fields // {}) | to_entries[] | "F \(.key)=\(.value)"),
    ((.headers // {}) | to_entries[] | "H \(.key): \(.value)")' <<<"$answer")

[[ $action == UPLOAD ]] || exit 0

start=${EPOCHREALTIME}
curl -sS --fail -o /dev/null -X "$method" -H 'Expect:' "${args[@]}" \
  -F "$file_field=@$file;filename=$file;type=application/octet-stream" "$upload_url"
if [[ -n ${UPLOAD_TIME_FILE:-} ]]; then
  echo "$start ${EPOCHREALTIME}" | awk '{ printf "%.3f\n", $2 - $1 }' > "$UPLOAD_TIME_FILE"
fi
echo "uploaded $file"
