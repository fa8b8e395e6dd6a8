# The development key pair that update archives are signed with on this machine. It lives in
# the development data folder, outside the repository, and is made once with minisign
# (unencrypted: it guards nothing but local runs and tests). Source this file, then:
#
#   ensure_dev_update_key   makes the pair when it is missing
#   dev_update_secret_key   prints the secret key file
#   dev_update_public_key   prints the public key (the base64 line of minisign.pub)
#
# Releases are signed with a key of their own: scripts/sign-release --secret-key FILE, and the
# matching public key given to scripts/package.

_tolvar_update_key_dir() {
  printf '%s\n' "${TOLVAR_DATA_DIR:-$HOME/.local/share/tolvar-hours-dev}/update-key"
}

ensure_dev_update_key() {
  local dir
  dir="$(_tolvar_update_key_dir)"
  if [ -s "$dir/minisign.key" ] && [ -s "$dir/minisign.pub" ]; then
    return 0
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  echo "Creating a development key pair for update archives in $dir" >&2
  minisign -G -f -W -p "$dir/minisign.pub" -s "$dir/minisign.key" >/dev/null </dev/null
  chmod 600 "$dir/minisign.key"
}

dev_update_secret_key() {
  printf '%s\n' "$(_tolvar_update_key_dir)/minisign.key"
}

dev_update_public_key() {
  tail -n 1 "$(_tolvar_update_key_dir)/minisign.pub"
}
