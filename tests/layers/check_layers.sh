#!/bin/sh
# Fails when a file under src/ includes a header of a layer above its own or beside it, or when a
# layer other than app includes a realisation of the platform interfaces (platform/posix,
# platform/win32, platform/files): those are for main alone, besides the realisations themselves.
# Layers, lowest first; a layer may include its own folder and the folders of lower ranks.
#   0 platform   1 serial devtable   2 config   3 link   4 reads writes   5 poll   6 app
# Usage: check_layers.sh <src folder>
src=${1:?usage: check_layers.sh <src folder>}

rank() {
    case $1 in
    platform) echo 0 ;;
    serial | devtable) echo 1 ;;
    config) echo 2 ;;
    link) echo 3 ;;
    reads | writes) echo 4 ;;
    poll) echo 5 ;;
    app) echo 6 ;;
    *) echo "" ;;
    esac
}

status=0
for dir in "$src"/*/; do
    layer=$(basename "$dir")
    own=$(rank "$layer")
    if [ -z "$own" ]; then
        echo "$dir: folder not in the layer order (add it to check_layers.sh)"
        status=1
        continue
    fi
    # Every quoted include of a project folder, as file:line:folder.
    hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" |
        sed -nE 's|^([^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]*)/.*|\1:\2|p')
    for hit in $hits; do
        target=${hit##*:}
        where=${hit%:*}
        [ "$target" = "$layer" ] && continue
        other=$(rank "$target")
        if [ -z "$other" ]; then
            [ "$target" = ".." ] && { echo "$where: includes through '..'"; status=1; }
            continue
        fi
        if [ "$other" -ge "$own" ]; then
            echo "$where: $layer includes $target, which is not below it"
            status=1
        fi
    done
done
realisations=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(posix|win32|files)/' "$src" |
    sed "s|^${src%/}/||" | grep -vE '^(app|platform/posix|platform/win32|platform/files)/' | cut -d: -f1,2)
if [ -n "$realisations" ]; then
    echo "$realisations" | sed 's/$/: includes a platform realisation, which only app may/'
    status=1
fi
exit $status
