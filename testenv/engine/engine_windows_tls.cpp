#include "engine_windows_tls.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>

#include <string>

#include "engine_common.h"

namespace standin {

struct TlsServer::State {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt cert;
  mbedtls_pk_context key;
  mbedtls_ssl_config conf;
  mbedtls_net_context listener;
};

namespace {

// A P-256 key and a ten-year certificate for CN=kestrava-panel, as the real engine makes.
bool makeSelfSigned(mbedtls_ctr_drbg_context& drbg, const std::string& certPath,
                    const std::string& keyPath) {
  mbedtls_pk_context key;
  mbedtls_pk_init(&key);
  mbedtls_x509write_cert crt;
  mbedtls_x509write_crt_init(&crt);
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  unsigned char certPem[4096] = {};
  unsigned char keyPem[2048] = {};
  bool ok = mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0 &&
            mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key),
                                mbedtls_ctr_drbg_random, &drbg) == 0 &&
            mbedtls_mpi_lset(&serial, 1) == 0;
  if (ok) {
    mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&crt, &key);
    mbedtls_x509write_crt_set_issuer_key(&crt, &key);
    ok = mbedtls_x509write_crt_set_subject_name(&crt, "CN=kestrava-panel") == 0 &&
         mbedtls_x509write_crt_set_issuer_name(&crt, "CN=kestrava-panel") == 0 &&
         mbedtls_x509write_crt_set_serial(&crt, &serial) == 0 &&
         mbedtls_x509write_crt_set_validity(&crt, "20200101000000", "20400101000000") == 0 &&
         mbedtls_x509write_crt_pem(&crt, certPem, sizeof certPem, mbedtls_ctr_drbg_random, &drbg) ==
             0 &&
         mbedtls_pk_write_key_pem(&key, keyPem, sizeof keyPem) == 0;
  }
  ok = ok && writeText(keyPath, reinterpret_cast<char*>(keyPem)) &&
       writeText(certPath, reinterpret_cast<char*>(certPem));
  mbedtls_mpi_free(&serial);
  mbedtls_x509write_crt_free(&crt);
  mbedtls_pk_free(&key);
  return ok;
}

}  // namespace

TlsServer::TlsServer() : s_(new State) {
  mbedtls_entropy_init(&s_->entropy);
  mbedtls_ctr_drbg_init(&s_->drbg);
  mbedtls_x509_crt_init(&s_->cert);
  mbedtls_pk_init(&s_->key);
  mbedtls_ssl_config_init(&s_->conf);
  mbedtls_net_init(&s_->listener);
}

TlsServer::~TlsServer() {
  mbedtls_net_free(&s_->listener);
  mbedtls_ssl_config_free(&s_->conf);
  mbedtls_pk_free(&s_->key);
  mbedtls_x509_crt_free(&s_->cert);
  mbedtls_ctr_drbg_free(&s_->drbg);
  mbedtls_entropy_free(&s_->entropy);
  delete s_;
}

bool TlsServer::start(const std::string& certPath, const std::string& keyPath,
                      const std::string& host, int port, std::string& error) {
  static const unsigned char personal[] = "kestrava-engine-standin";
  if (mbedtls_ctr_drbg_seed(&s_->drbg, mbedtls_entropy_func, &s_->entropy, personal,
                            sizeof personal - 1) != 0) {
    error = "no random source";
    return false;
  }
  if (!(exists(certPath) && exists(keyPath)) && !makeSelfSigned(s_->drbg, certPath, keyPath)) {
    error = "cannot make the certificate";
    return false;
  }
  if (mbedtls_x509_crt_parse_file(&s_->cert, certPath.c_str()) != 0 ||
      mbedtls_pk_parse_keyfile(&s_->key, keyPath.c_str(), nullptr) != 0) {
    error = "cannot load the certificate";
    return false;
  }
  if (mbedtls_ssl_config_defaults(&s_->conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0 ||
      mbedtls_ssl_conf_own_cert(&s_->conf, &s_->cert, &s_->key) != 0) {
    error = "TLS setup failed";
    return false;
  }
  mbedtls_ssl_conf_rng(&s_->conf, mbedtls_ctr_drbg_random, &s_->drbg);
  mbedtls_ssl_conf_read_timeout(&s_->conf, 3000);
  if (mbedtls_net_bind(&s_->listener, host.c_str(), std::to_string(port).c_str(),
                       MBEDTLS_NET_PROTO_TCP) != 0) {
    error = "cannot listen on " + host + ":" + std::to_string(port);
    return false;
  }
  return true;
}

void TlsServer::serve(const std::function<std::string(const std::string&)>& answer) {
  for (;;) {
    mbedtls_net_context client;
    mbedtls_net_init(&client);
    if (mbedtls_net_accept(&s_->listener, &client, nullptr, 0, nullptr) != 0) continue;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_init(&ssl);
    if (mbedtls_ssl_setup(&ssl, &s_->conf) == 0) {
      mbedtls_ssl_set_bio(&ssl, &client, mbedtls_net_send, nullptr, mbedtls_net_recv_timeout);
      std::string request;
      unsigned char buf[2048];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        int n = mbedtls_ssl_read(&ssl, buf, sizeof buf);
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
        if (n <= 0) break;
        request.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      }
      auto sp1 = request.find(' ');
      auto sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
      if (sp2 != std::string::npos) {
        std::string out = answer(request.substr(sp1 + 1, sp2 - sp1 - 1));
        size_t sent = 0;
        while (sent < out.size()) {
          int n = mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(out.data()) + sent,
                                    out.size() - sent);
          if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        mbedtls_ssl_close_notify(&ssl);
      }
    }
    mbedtls_ssl_free(&ssl);
    mbedtls_net_free(&client);
  }
}

}  // namespace standin
