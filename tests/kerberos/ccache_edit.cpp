#include "tests/kerberos/ccache_edit.h"

#include <krb5/krb5.h>

#include <vector>

namespace tarnwick::kerberos::testing {

namespace {

// Owns a library context, a cache and a principal; frees them in order.
class Session {
  public:
    ~Session() {
        if (client_ != nullptr) krb5_free_principal(ctx_, client_);
        if (cache_ != nullptr) krb5_cc_close(ctx_, cache_);
        if (ctx_ != nullptr) krb5_free_context(ctx_);
    }
    std::string open(const std::string& ccache) {
        krb5_error_code e = krb5_init_context(&ctx_);
        if (e != 0) return "krb5_init_context failed";
        if ((e = krb5_cc_resolve(ctx_, ("FILE:" + ccache).c_str(), &cache_)) != 0)
            return error("resolve", e);
        if ((e = krb5_cc_get_principal(ctx_, cache_, &client_)) != 0)
            return error("no default principal", e);
        return std::string();
    }
    std::string error(const char* what, krb5_error_code e) const {
        const char* m = krb5_get_error_message(ctx_, e);
        std::string out = std::string(what) + ": " + m;
        krb5_free_error_message(ctx_, m);
        return out;
    }
    krb5_context ctx_ = nullptr;
    krb5_ccache cache_ = nullptr;
    krb5_principal client_ = nullptr;
};

}  // namespace

std::string damageServiceTicket(const std::string& ccache, const std::string& service) {
    Session s;
    std::string err = s.open(ccache);
    if (!err.empty()) return err;

    krb5_creds want{};
    want.client = s.client_;
    krb5_error_code e = krb5_parse_name(s.ctx_, service.c_str(), &want.server);
    if (e != 0) return s.error("service name", e);
    krb5_creds* got = nullptr;
    e = krb5_get_credentials(s.ctx_, 0, s.cache_, &want, &got);
    krb5_free_principal(s.ctx_, want.server);
    if (e != 0) return s.error("service ticket", e);

    // Everything else in the cache is kept as it is.
    std::vector<krb5_creds> keep;
    krb5_cc_cursor cursor = nullptr;
    if ((e = krb5_cc_start_seq_get(s.ctx_, s.cache_, &cursor)) != 0) {
        krb5_free_creds(s.ctx_, got);
        return s.error("reading the cache", e);
    }
    krb5_creds c;
    while (krb5_cc_next_cred(s.ctx_, s.cache_, &cursor, &c) == 0) {
        if (krb5_principal_compare(s.ctx_, c.server, got->server)) {
            krb5_free_cred_contents(s.ctx_, &c);
        } else {
            keep.push_back(c);
        }
    }
    krb5_cc_end_seq_get(s.ctx_, s.cache_, &cursor);

    // The ticket's last bytes are the end of its encrypted part.
    if (got->ticket.length > 0) got->ticket.data[got->ticket.length - 1] ^= 0x01;
    e = krb5_cc_initialize(s.ctx_, s.cache_, s.client_);
    for (krb5_creds& k : keep) {
        if (e == 0) e = krb5_cc_store_cred(s.ctx_, s.cache_, &k);
        krb5_free_cred_contents(s.ctx_, &k);
    }
    if (e == 0) e = krb5_cc_store_cred(s.ctx_, s.cache_, got);
    krb5_free_creds(s.ctx_, got);
    return e == 0 ? std::string() : s.error("rewriting the cache", e);
}

}  // namespace tarnwick::kerberos::testing
