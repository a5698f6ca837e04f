// A test PKI made with the openssl program, and `openssl s_server` on a free loopback port
// serving its certificates. Header-only so that every test file of the binary shares one PKI.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/server_process.hpp"

namespace halvero::test {

// Protects client.p12, legacy.p12 and nokey.p12.
inline constexpr const char* kPassphrase = "s3cret";

inline constexpr const char* kOpensslConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[localhost_only]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
[client]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
)";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// In a temporary folder, all issued by ca.pem (ca.key, ca.der):
//   server.pem/.key          localhost and 127.0.0.1 (not ::1)
//   localhost-only.pem/.key  the name localhost only, so 127.0.0.1 is a wrong name
//   client.pem/.key          a client certificate; also client.der, client.sec1.key (SEC1),
//                            client.encrypted.key (PKCS#8, passphrase "other"), client.combined.pem
//                            (certificate then key), client.p12 (with the CA), legacy.p12 (legacy
//                            ciphers) and nokey.p12 (the CA only), the archives under kPassphrase.
class Pki {
 public:
  Pki() {
    std::string folder = (std::filesystem::temp_directory_path() / "halvero-pki-XXXXXX").string();
    dir_ = ::mkdtemp(folder.data());
    write_text(dir_ / "openssl.cnf", kOpensslConfig);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -config openssl.cnf";
    const std::string pass = std::string(" -passout pass:") + kPassphrase;
    ok_ = run("openssl req -x509 -extensions ca" + ec + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Halvero Test CA'") &&
          run("openssl req -new" + ec + " -keyout server.key -out server.csr -subj /CN=localhost") &&
          run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2"
              " -extfile openssl.cnf -extensions server -out server.pem") &&
          run("openssl req -new" + ec + " -keyout localhost-only.key -out localhost-only.csr -subj /CN=localhost") &&
          run("openssl x509 -req -in localhost-only.csr -CA ca.pem -CAkey ca.key -set_serial 4 -days 2"
              " -extfile openssl.cnf -extensions localhost_only -out localhost-only.pem") &&
          run("openssl req -new" + ec + " -keyout client.key -out client.csr -subj '/CN=Halvero Test Client'") &&
          run("openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 2"
              " -extfile openssl.cnf -extensions client -out client.pem") &&
          run("openssl x509 -in client.pem -outform DER -out client.der") &&
          run("openssl x509 -in ca.pem -outform DER -out ca.der") &&
          run("openssl ec -in client.key -out client.sec1.key") &&
          run("openssl pkey -in client.key -aes256 -passout pass:other -out client.encrypted.key") &&
          run("openssl pkcs12 -export -inkey client.key -in client.pem -certfile ca.pem" + pass + " -out client.p12") &&
          run("openssl pkcs12 -export -legacy -inkey client.key -in client.pem" + pass + " -out legacy.p12") &&
          run("openssl pkcs12 -export -nokeys -in ca.pem" + pass + " -out nokey.p12");
    write_text(dir_ / "client.combined.pem", read_text(dir_ / "client.pem") + read_text(dir_ / "client.key"));
  }
  ~Pki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;

  // False when an openssl command failed; openssl.log then tells why.
  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The file's text, empty when it cannot be read.
  std::string read(const std::string& name) const { return read_text(dir_ / name); }
  // Runs a shell command in the folder, its output appended to openssl.log; true when it succeeded.
  bool run(const std::string& command) const {
    return std::system(("cd '" + dir_.string() + "' && " + command + " >>openssl.log 2>&1").c_str()) == 0;
  }
  // A new file in the folder with this text; returns its path.
  std::string file(const std::string& name, const std::string& text) const {
    write_text(dir_ / name, text);
    return path(name);
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

// The process's PKI, made on first use.
inline const Pki& pki() {
  static const Pki instance;
  return instance;
}

// `openssl s_server -quiet` on 127.0.0.1 at a free port with the PKI's certificate `cert`
// (<cert>.pem and <cert>.key), `options` passed through as they are (-www, -alpn, -Verify,
// -tls1_2, ...). Its output goes to log(); it is stopped when this object goes.
class OpensslServer {
 public:
  explicit OpensslServer(std::vector<std::string> options, const std::string& cert = "server")
      : process_(
            [options, cert](std::uint16_t port) {
              std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                               "-cert", pki().path(cert + ".pem"), "-key", pki().path(cert + ".key"),
                                               "-quiet"};
              args.insert(args.end(), options.begin(), options.end());
              return args;
            },
            pki().path("s_server-" + std::to_string(++started_) + ".log")) {}

  // True once it listened; false when it did not start or listen within 10 s.
  bool ready() const { return process_.ready(); }
  std::uint16_t port() const { return process_.port(); }
  // What the server wrote so far.
  std::string log() const { return process_.log(); }

 private:
  static inline int started_ = 0;  // names the logs apart in the PKI's folder
  ServerProcess process_;
};

}  // namespace halvero::test
