# The part of the core the fuzz targets and the seed maker run: the readers of
# outside input and every file they call into (the headers they include, and
# those headers' own files). Only these are built for fuzzing; a reader that
# comes to call into another file of the core needs that file added here.
set(FUZZ_CORE_SOURCES
  src/audio/wav.cpp
  src/lib/age/age.cpp
  src/lib/age/base64.cpp
  src/lib/age/batches.cpp
  src/lib/age/bech32.cpp
  src/lib/age/header.cpp
  src/lib/age/hkdf.cpp
  src/lib/age/parallel.cpp
  src/lib/age/streams.cpp
  src/lib/age/x25519.cpp
  src/lib/base/ascii.cpp
  src/lib/base/base64.cpp
  src/lib/base/error.cpp
  src/lib/base/files.cpp
  src/lib/base/hex.cpp
  src/lib/base/json.cpp
  src/lib/base/log.cpp
  src/lib/base/runtime.cpp
  src/lib/base/threads.cpp
  src/lib/base/utf8.cpp
  src/lib/connection/client_config.cpp
  src/lib/connection/device_token.cpp
  src/lib/connection/https_client.cpp
  src/lib/connection/keychain_items.cpp
  src/lib/connection/routes.cpp
  src/lib/connection/server_address.cpp
  src/lib/connection/server_cert.cpp
  src/lib/connection/server_link.cpp
  src/lib/connection/tls_settings.cpp
  src/lib/shell/command_message.cpp
  src/lib/shell/command_table.cpp
  src/lib/shell/commands.cpp
  src/lib/updates/feed.cpp
  src/lib/updates/minisign.cpp
  src/lib/updates/semver.cpp
  src/notities/notitie_meta.cpp
  src/pairing/pair_answers.cpp
  # The bridge's message parser lives in the Linux layer but needs none of GTK.
  src/platform/linux/bridge_protocol.cpp
  src/platform/linux/origin.cpp
  src/proxy/proxy_rules.cpp
  src/sync/dorv_requests.cpp
  src/sync/manifest.cpp
  src/sync/pending_item.cpp
  src/sync/record_fields.cpp
  src/sync/recording_id.cpp
  src/sync/recording_meta.cpp
  src/sync/sync_errors.cpp
)
