# Sourced first by the e2e scripts that mount a tmpfs of their own:
#
#   source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh" "$0" "$@"
#
# runs the calling script again inside a private mount namespace, so that
# nothing it mounts is seen outside it, and goes on at once when the script
# already runs there.
if [[ -z ${PARLIX_E2E_IN_MNTNS:-} ]]; then
  export PARLIX_E2E_IN_MNTNS=1
  if unshare -m true 2>/dev/null; then
    exec unshare -m --propagation private -- bash "$@"
  elif unshare -rm true 2>/dev/null; then
    exec unshare -rm --propagation private -- bash "$@"
  fi
  echo "e2e: cannot create a mount namespace (unshare -m needs root or user namespaces)" >&2
  exit 1
fi
