// The certificate chain and private key that a TLS client presents to a server that asks for
// a client certificate, read from the files of one ClientCert entry.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/model/send_options.hpp"

namespace halvero {

enum class KeyEncoding { pkcs1, sec1, pkcs8 };

struct ClientIdentity {
  std::vector<std::string> chain;  // DER certificates, the one for the key first
  std::string key;                 // DER, in `key_encoding`
  KeyEncoding key_encoding = KeyEncoding::pkcs8;
};

// A PKCS#12 file (pfx) opened with the passphrase (empty when absent) wins over PEM files:
// the certificates of cert, and the first unencrypted private key of key, or of the cert file
// itself when key is absent. Paths are trimmed; a blank one counts as absent. Whether the key
// belongs to the certificate is not checked here. A PKCS#12 file holds its chain as issuer
// links from the key's certificate; its key comes out in PKCS#8.
//
// Fails with "A client certificate needs a PEM certificate or a .p12/.pfx file",
// "Couldn't read the client certificate {path}: {system error}", "Couldn't open {path} (wrong
// passphrase?): {reason}", "{path} has no private key" (PKCS#12), "{path} isn't a valid PEM
// certificate: {reason}", "{path} has no certificate in it", "Couldn't read the client key
// {path}: {system error}" or "{path} has no unencrypted private key (PEM). Encrypted keys need
// a .p12 file instead."
Result<ClientIdentity> load_client_identity(const ClientCert& entry);

}  // namespace halvero
