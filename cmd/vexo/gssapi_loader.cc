// The GSS-API functions that libssh's static archive calls, each loading the system's Kerberos
// GSS-API library on its first call and handing over to it. Linked in place of that library in
// static builds: loading it and the five libraries behind it took a quarter of the program's
// start, and only GSS-API authentication, which vexo never asks for, reaches them.
#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include <mutex>

namespace {

// The library's function `name`, or null when the library or the function can't be loaded.
void* Symbol(const char* name) {
  static std::once_flag once;
  static void* lib = nullptr;
  std::call_once(once, [] { lib = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL); });
  return lib ? ::dlsym(lib, name) : nullptr;
}

// Calls the library's `name` of type F, or answers "unavailable" when it can't be loaded.
template <class F, class... A>
OM_uint32 Forward(const char* name, OM_uint32* minor, A... args) {
  auto* fn = reinterpret_cast<F*>(Symbol(name));
  if (!fn) {
    if (minor) *minor = 0;
    return GSS_S_UNAVAILABLE;
  }
  return fn(minor, args...);
}

// The name types libssh passes by these well-known names (RFC 2743): the library compares name
// types by value, so our own copies do.
gss_OID_desc user_name = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01")};
gss_OID_desc host_based_service = {10,
                                   const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};

}  // namespace

#define VEXO_FORWARD(name, ...) Forward<decltype(name)>(#name, __VA_ARGS__)

extern "C" {

gss_OID GSS_C_NT_USER_NAME = &user_name;
gss_OID GSS_C_NT_HOSTBASED_SERVICE = &host_based_service;

OM_uint32 gss_accept_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_cred_id_t cred,
                                 gss_buffer_t input, gss_channel_bindings_t bindings,
                                 gss_name_t* source, gss_OID* mech, gss_buffer_t output,
                                 OM_uint32* flags, OM_uint32* time, gss_cred_id_t* delegated) {
  return VEXO_FORWARD(gss_accept_sec_context, minor, context, cred, input, bindings, source, mech,
                      output, flags, time, delegated);
}

OM_uint32 gss_acquire_cred(OM_uint32* minor, gss_name_t name, OM_uint32 time, gss_OID_set mechs,
                           gss_cred_usage_t usage, gss_cred_id_t* cred, gss_OID_set* actual,
                           OM_uint32* time_rec) {
  return VEXO_FORWARD(gss_acquire_cred, minor, name, time, mechs, usage, cred, actual, time_rec);
}

OM_uint32 gss_add_oid_set_member(OM_uint32* minor, gss_OID member, gss_OID_set* set) {
  return VEXO_FORWARD(gss_add_oid_set_member, minor, member, set);
}

OM_uint32 gss_create_empty_oid_set(OM_uint32* minor, gss_OID_set* set) {
  return VEXO_FORWARD(gss_create_empty_oid_set, minor, set);
}

OM_uint32 gss_display_name(OM_uint32* minor, gss_name_t name, gss_buffer_t output, gss_OID* type) {
  return VEXO_FORWARD(gss_display_name, minor, name, output, type);
}

OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32 status, int type, gss_OID mech,
                             OM_uint32* context, gss_buffer_t output) {
  return VEXO_FORWARD(gss_display_status, minor, status, type, mech, context, output);
}

OM_uint32 gss_get_mic(OM_uint32* minor, gss_ctx_id_t context, gss_qop_t qop, gss_buffer_t message,
                      gss_buffer_t token) {
  return VEXO_FORWARD(gss_get_mic, minor, context, qop, message, token);
}

OM_uint32 gss_import_name(OM_uint32* minor, gss_buffer_t input, gss_OID type, gss_name_t* name) {
  return VEXO_FORWARD(gss_import_name, minor, input, type, name);
}

OM_uint32 gss_indicate_mechs(OM_uint32* minor, gss_OID_set* mechs) {
  return VEXO_FORWARD(gss_indicate_mechs, minor, mechs);
}

OM_uint32 gss_init_sec_context(OM_uint32* minor, gss_cred_id_t cred, gss_ctx_id_t* context,
                               gss_name_t target, gss_OID mech, OM_uint32 req_flags, OM_uint32 time,
                               gss_channel_bindings_t bindings, gss_buffer_t input,
                               gss_OID* actual_mech, gss_buffer_t output, OM_uint32* ret_flags,
                               OM_uint32* time_rec) {
  return VEXO_FORWARD(gss_init_sec_context, minor, cred, context, target, mech, req_flags, time,
                      bindings, input, actual_mech, output, ret_flags, time_rec);
}

OM_uint32 gss_inquire_cred(OM_uint32* minor, gss_cred_id_t cred, gss_name_t* name,
                           OM_uint32* lifetime, gss_cred_usage_t* usage, gss_OID_set* mechs) {
  return VEXO_FORWARD(gss_inquire_cred, minor, cred, name, lifetime, usage, mechs);
}

OM_uint32 gss_inquire_cred_by_mech(OM_uint32* minor, gss_cred_id_t cred, gss_OID mech,
                                   gss_name_t* name, OM_uint32* init_lifetime,
                                   OM_uint32* accept_lifetime, gss_cred_usage_t* usage) {
  return VEXO_FORWARD(gss_inquire_cred_by_mech, minor, cred, mech, name, init_lifetime,
                      accept_lifetime, usage);
}

OM_uint32 gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer) {
  return VEXO_FORWARD(gss_release_buffer, minor, buffer);
}

OM_uint32 gss_release_cred(OM_uint32* minor, gss_cred_id_t* cred) {
  return VEXO_FORWARD(gss_release_cred, minor, cred);
}

OM_uint32 gss_release_name(OM_uint32* minor, gss_name_t* name) {
  return VEXO_FORWARD(gss_release_name, minor, name);
}

OM_uint32 gss_release_oid_set(OM_uint32* minor, gss_OID_set* set) {
  return VEXO_FORWARD(gss_release_oid_set, minor, set);
}

OM_uint32 gss_test_oid_set_member(OM_uint32* minor, gss_OID member, gss_OID_set set, int* present) {
  return VEXO_FORWARD(gss_test_oid_set_member, minor, member, set, present);
}

OM_uint32 gss_verify_mic(OM_uint32* minor, gss_ctx_id_t context, gss_buffer_t message,
                         gss_buffer_t token, gss_qop_t* qop) {
  return VEXO_FORWARD(gss_verify_mic, minor, context, message, token, qop);
}

}  // extern "C"
