// libcrypto, for the key store, the keychain's encryption and the authentication service's
// ciphers. Mapped and relocated it costs more than a megabyte of the program's memory and a
// share of its start, and a headless start calls none of it (random values come from the
// kernel, see crypto::randomBytes).
//
// Every OpenSSL function our code calls is here; one that is missing fails the link of a
// program that does not link libcrypto itself.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdarg>
#include <cstring>

#include "platform/lazy/LazyLibrary.h"

namespace {
// The wrappers below share this one object, so libcrypto is opened once, by whichever of them is
// called first. The constructor is constexpr and constinit makes the compiler insist on that: the
// object is ready before any start-up code runs, so a static initialiser elsewhere may already
// call a wrapper. The name is kept as a pointer and not copied, so it must point at text that
// lives as long as the program. LazyLibrary has no call that closes the handle, and the wrappers
// depend on this, as they keep function addresses in statics.
constinit platform::LazyLibrary cryptoLibrary{VELMORA_SONAME_CRYPTO};
}  // namespace

// The key type says what the one argument after it is, as libcrypto itself reads it: the
// modulus size in bits for RSA, the curve's name for EC and SM2, nothing for the others.
extern "C" EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* context, const char* properties, const char* type, ...) {
    using Function = EVP_PKEY* (*)(OSSL_LIB_CTX*, const char*, const char*, ...);
    // Written out by hand because VELMORA_LAZY forwards a fixed list of arguments and cannot pass
    // on an ellipsis. The static is filled on the first call, while other threads arriving then
    // wait for it; later calls go straight to the stored address. It is never null, as symbol()
    // ends the program when the library or the name is missing. The lookup asks libcrypto's own
    // handle, so it finds the library's function and not this one of the same name, which would
    // otherwise call itself without end.
    static const Function real = reinterpret_cast<Function>(cryptoLibrary.symbol("EVP_PKEY_Q_keygen"));
    // C++ cannot hand "..." on to another variadic function. The argument has to be taken out here
    // under its exact type and passed again as an ordinary argument. Nothing in the call itself
    // tells how many arguments there are or of what type; the key type's name is the only clue. A
    // further key type that takes an argument therefore needs a branch of its own below, or its
    // argument is silently dropped.
    va_list arguments;
    // Starts reading after type, the last named parameter. From here on there must be no early
    // return, since each va_start needs its va_end in the same function.
    va_start(arguments, type);
    // Left without a value because each of the three branches assigns it. It exists so that va_end
    // can run between the library's call and the return.
    EVP_PKEY* key;
    // The null test comes first because strcmp on a null pointer is undefined; a null type falls
    // through to the last branch and is left for the library to judge. The match is exact,
    // capitals included.
    if (type && std::strcmp(type, "RSA") == 0) {
        // The caller must pass a real size_t, as in EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA",
        // size_t{2048}). A plain 2048 is an int, and an ellipsis does not widen it: where size_t
        // has 64 bits, reading it as one is undefined and may pick up stray upper bits. For the
        // call above, va_arg yields 2048 and the library receives it again as a size_t, the type
        // it reads for itself.
        key = real(context, properties, type, va_arg(arguments, size_t));
    } else if (type && (std::strcmp(type, "EC") == 0 || std::strcmp(type, "SM2") == 0)) {
        // For a call with "EC" and "P-256", va_arg yields the pointer to "P-256" and only that
        // pointer is passed on. The text is not copied here, so it must stay valid until the
        // library's call returns. The type named here has to remain a character pointer, as the
        // library reads the argument back as one.
        key = real(context, properties, type, va_arg(arguments, const char*));
    } else {
        // With "ED25519" or "X25519", for instance, the caller adds nothing after the type.
        // Calling va_arg here would read an argument that was never passed, which is undefined, so
        // the list is left untouched. The call still goes through a function type with an
        // ellipsis, as in the other branches: a variadic function may use a different calling
        // convention from one with fixed parameters, so the pointer's type must match the real
        // function's even when no extra argument follows.
        key = real(context, properties, type);
    }
    // The three branches meet here, so the one va_end serves them all. The library has finished
    // with the argument by now, having received its value and not this list.
    va_end(arguments);
    // Null when the library could not make the key; its error is then in OpenSSL's error queue.
    // Otherwise the caller owns the key and releases it with EVP_PKEY_free. That wrapper, below,
    // uses the same handle, so the key is freed by the very libcrypto that allocated it.
    return key;
}

// The parentheses keep each parameter list together as one macro argument despite its commas. The
// headers' declarations make the compiler reject a wrong signature, but not a wrong order in the
// last list: swapping key and iv in EVP_DecryptInit_ex would compile, as both have the same type.
// Names must be functions the library exports, not header macros: OPENSSL_free is a macro that
// calls CRYPTO_free with a file and line, and BN_num_bytes one that uses BN_num_bits, so the
// functions behind them are defined here. Return values, failures included, pass through
// unchanged.
VELMORA_LAZY(cryptoLibrary, void, BN_CTX_free, (BN_CTX * c), (c))
VELMORA_LAZY(cryptoLibrary, BN_CTX*, BN_CTX_new, (), ())
VELMORA_LAZY(cryptoLibrary, BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
VELMORA_LAZY(cryptoLibrary, int, BN_bn2bin, (const BIGNUM* a, unsigned char* to), (a, to))
VELMORA_LAZY(cryptoLibrary, int, BN_bn2binpad, (const BIGNUM* a, unsigned char* to, int tolen), (a, to, tolen))
VELMORA_LAZY(cryptoLibrary, void, BN_clear_free, (BIGNUM * a), (a))
VELMORA_LAZY(cryptoLibrary, int, BN_cmp, (const BIGNUM* a, const BIGNUM* b), (a, b))
VELMORA_LAZY(cryptoLibrary, void, BN_free, (BIGNUM * a), (a))
VELMORA_LAZY(cryptoLibrary, int, BN_is_zero, (const BIGNUM* a), (a))
VELMORA_LAZY(cryptoLibrary, int, BN_mod_exp,
             (BIGNUM * r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx), (r, a, p, m, ctx))
VELMORA_LAZY(cryptoLibrary, int, BN_mod_mul,
             (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx), (r, a, b, m, ctx))
VELMORA_LAZY(cryptoLibrary, BIGNUM*, BN_new, (), ())
VELMORA_LAZY(cryptoLibrary, int, BN_num_bits, (const BIGNUM* a), (a))
VELMORA_LAZY(cryptoLibrary, int, BN_rand, (BIGNUM * rnd, int bits, int top, int bottom), (rnd, bits, top, bottom))
VELMORA_LAZY(cryptoLibrary, BIGNUM*, BN_secure_new, (), ())
VELMORA_LAZY(cryptoLibrary, void, BN_set_flags, (BIGNUM * b, int n), (b, n))
VELMORA_LAZY(cryptoLibrary, int, BN_set_word, (BIGNUM * a, unsigned long w), (a, w))
VELMORA_LAZY(cryptoLibrary, void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
VELMORA_LAZY(cryptoLibrary, int, CRYPTO_memcmp, (const void* in_a, const void* in_b, size_t len), (in_a, in_b, len))
VELMORA_LAZY(cryptoLibrary, void, EC_GROUP_free, (EC_GROUP * group), (group))
VELMORA_LAZY(cryptoLibrary, EC_GROUP*, EC_GROUP_new_by_curve_name, (int nid), (nid))
VELMORA_LAZY(cryptoLibrary, void, EC_POINT_free, (EC_POINT * point), (point))
VELMORA_LAZY(cryptoLibrary, int, EC_POINT_mul,
             (const EC_GROUP* group, EC_POINT* r, const BIGNUM* n, const EC_POINT* q, const BIGNUM* m, BN_CTX* ctx),
             (group, r, n, q, m, ctx))
VELMORA_LAZY(cryptoLibrary, EC_POINT*, EC_POINT_new, (const EC_GROUP* group), (group))
VELMORA_LAZY(cryptoLibrary, size_t, EC_POINT_point2oct,
             (const EC_GROUP* group, const EC_POINT* p, point_conversion_form_t form, unsigned char* buf, size_t len,
              BN_CTX* ctx),
             (group, p, form, buf, len, ctx))
VELMORA_LAZY(cryptoLibrary, int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
             (ctx, type, arg, ptr))
VELMORA_LAZY(cryptoLibrary, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
VELMORA_LAZY(cryptoLibrary, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (), ())
VELMORA_LAZY(cryptoLibrary, int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad))
VELMORA_LAZY(cryptoLibrary, EVP_CIPHER*, EVP_CIPHER_fetch,
             (OSSL_LIB_CTX * ctx, const char* algorithm, const char* properties), (ctx, algorithm, properties))
VELMORA_LAZY(cryptoLibrary, void, EVP_CIPHER_free, (EVP_CIPHER * cipher), (cipher))
VELMORA_LAZY(cryptoLibrary, int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl),
             (ctx, outm, outl))
VELMORA_LAZY(cryptoLibrary, int, EVP_CipherInit_ex,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
              const unsigned char* iv, int enc),
             (ctx, cipher, impl, key, iv, enc))
VELMORA_LAZY(cryptoLibrary, int, EVP_CipherInit_ex2,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
              int enc, const OSSL_PARAM params[]),
             (ctx, cipher, key, iv, enc, params))
VELMORA_LAZY(cryptoLibrary, int, EVP_CipherUpdate,
             (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
VELMORA_LAZY(cryptoLibrary, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl),
             (ctx, outm, outl))
VELMORA_LAZY(cryptoLibrary, int, EVP_DecryptInit_ex,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
              const unsigned char* iv),
             (ctx, cipher, impl, key, iv))
VELMORA_LAZY(cryptoLibrary, int, EVP_DecryptUpdate,
             (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
VELMORA_LAZY(cryptoLibrary, int, EVP_Digest,
             (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
             (data, count, md, size, type, impl))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s),
             (ctx, md, s))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
             (ctx, type, impl))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestSign,
             (EVP_MD_CTX * ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen),
             (ctx, sigret, siglen, tbs, tbslen))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestSignInit,
             (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
             (ctx, pctx, type, e, pkey))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestVerify,
             (EVP_MD_CTX * ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs, size_t tbslen),
             (ctx, sigret, siglen, tbs, tbslen))
VELMORA_LAZY(cryptoLibrary, int, EVP_DigestVerifyInit,
             (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
             (ctx, pctx, type, e, pkey))
VELMORA_LAZY(cryptoLibrary, int, EVP_EncodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
VELMORA_LAZY(cryptoLibrary, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
             (ctx, out, outl))
VELMORA_LAZY(cryptoLibrary, int, EVP_EncryptInit_ex,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
              const unsigned char* iv),
             (ctx, cipher, impl, key, iv))
VELMORA_LAZY(cryptoLibrary, int, EVP_EncryptInit_ex2,
             (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
              const OSSL_PARAM params[]),
             (ctx, cipher, key, iv, params))
VELMORA_LAZY(cryptoLibrary, int, EVP_EncryptUpdate,
             (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
             (ctx, out, outl, in, inl))
VELMORA_LAZY(cryptoLibrary, void, EVP_KDF_CTX_free, (EVP_KDF_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, EVP_KDF_CTX*, EVP_KDF_CTX_new, (EVP_KDF * kdf), (kdf))
VELMORA_LAZY(cryptoLibrary, int, EVP_KDF_derive,
             (EVP_KDF_CTX * ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
             (ctx, key, keylen, params))
VELMORA_LAZY(cryptoLibrary, EVP_KDF*, EVP_KDF_fetch,
             (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties), (libctx, algorithm, properties))
VELMORA_LAZY(cryptoLibrary, void, EVP_KDF_free, (EVP_KDF * kdf), (kdf))
VELMORA_LAZY(cryptoLibrary, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
VELMORA_LAZY(cryptoLibrary, EVP_MD*, EVP_MD_fetch, (OSSL_LIB_CTX * ctx, const char* algorithm, const char* properties),
             (ctx, algorithm, properties))
VELMORA_LAZY(cryptoLibrary, void, EVP_MD_free, (EVP_MD * md), (md))
VELMORA_LAZY(cryptoLibrary, EVP_PKEY_CTX*, EVP_PKEY_CTX_dup, (const EVP_PKEY_CTX* ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, EVP_PKEY_CTX*, EVP_PKEY_CTX_new_from_name,
             (OSSL_LIB_CTX * libctx, const char* name, const char* propquery), (libctx, name, propquery))
VELMORA_LAZY(cryptoLibrary, EVP_PKEY_CTX*, EVP_PKEY_CTX_new_from_pkey,
             (OSSL_LIB_CTX * libctx, EVP_PKEY* pkey, const char* propquery), (libctx, pkey, propquery))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_CTX_set1_rsa_keygen_pubexp, (EVP_PKEY_CTX * ctx, BIGNUM* pubexp),
             (ctx, pubexp))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_CTX_set_params, (EVP_PKEY_CTX * ctx, const OSSL_PARAM* params), (ctx, params))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_CTX_set_rsa_padding, (EVP_PKEY_CTX * ctx, int pad_mode), (ctx, pad_mode))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_decrypt,
             (EVP_PKEY_CTX * ctx, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen),
             (ctx, out, outlen, in, inlen))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_decrypt_init, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_encrypt,
             (EVP_PKEY_CTX * ctx, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen),
             (ctx, out, outlen, in, inlen))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_encrypt_init, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_fromdata,
             (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM param[]), (ctx, ppkey, selection, param))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_fromdata_init, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_generate, (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey), (ctx, ppkey))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_get_bn_param, (const EVP_PKEY* pkey, const char* key_name, BIGNUM** bn),
             (pkey, key_name, bn))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_get_octet_string_param,
             (const EVP_PKEY* pkey, const char* key_name, unsigned char* buf, size_t max_buf_sz, size_t* out_sz),
             (pkey, key_name, buf, max_buf_sz, out_sz))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_get_size, (const EVP_PKEY* pkey), (pkey))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_get_utf8_string_param,
             (const EVP_PKEY* pkey, const char* key_name, char* str, size_t max_buf_sz, size_t* out_sz),
             (pkey, key_name, str, max_buf_sz, out_sz))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_is_a, (const EVP_PKEY* pkey, const char* name), (pkey, name))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_keygen_init, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_sign,
             (EVP_PKEY_CTX * ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen),
             (ctx, sig, siglen, tbs, tbslen))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_sign_init, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_up_ref, (EVP_PKEY * pkey), (pkey))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_verify,
             (EVP_PKEY_CTX * ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen),
             (ctx, sig, siglen, tbs, tbslen))
VELMORA_LAZY(cryptoLibrary, int, EVP_PKEY_verify_init, (EVP_PKEY_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, unsigned char*, EVP_Q_mac,
             (OSSL_LIB_CTX * libctx, const char* name, const char* propq, const char* subalg, const OSSL_PARAM* params,
              const void* key, size_t keylen, const unsigned char* data, size_t datalen, unsigned char* out,
              size_t outsize, size_t* outlen),
             (libctx, name, propq, subalg, params, key, keylen, data, datalen, out, outsize, outlen))
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_128_cbc, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_128_ecb, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_192_cbc, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_192_ecb, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_256_cbc, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_256_ecb, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_CIPHER*, EVP_aes_256_gcm, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_MD*, EVP_sha1, (), ())
VELMORA_LAZY(cryptoLibrary, const EVP_MD*, EVP_sha256, (), ())
VELMORA_LAZY(cryptoLibrary, unsigned char*, HMAC,
             (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
              unsigned char* md, unsigned int* md_len),
             (evp_md, key, key_len, data, data_len, md, md_len))
VELMORA_LAZY(cryptoLibrary, void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
VELMORA_LAZY(cryptoLibrary, void, OSSL_DECODER_CTX_free, (OSSL_DECODER_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, OSSL_DECODER_CTX*, OSSL_DECODER_CTX_new_for_pkey,
             (EVP_PKEY * *pkey, const char* input_type, const char* input_struct, const char* keytype, int selection,
              OSSL_LIB_CTX* libctx, const char* propquery),
             (pkey, input_type, input_struct, keytype, selection, libctx, propquery))
VELMORA_LAZY(cryptoLibrary, int, OSSL_DECODER_from_data,
             (OSSL_DECODER_CTX * ctx, const unsigned char** pdata, size_t* pdata_len), (ctx, pdata, pdata_len))
VELMORA_LAZY(cryptoLibrary, void, OSSL_ENCODER_CTX_free, (OSSL_ENCODER_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, int, OSSL_ENCODER_CTX_get_num_encoders, (OSSL_ENCODER_CTX * ctx), (ctx))
VELMORA_LAZY(cryptoLibrary, OSSL_ENCODER_CTX*, OSSL_ENCODER_CTX_new_for_pkey,
             (const EVP_PKEY* pkey, int selection, const char* output_type, const char* output_struct,
              const char* propquery),
             (pkey, selection, output_type, output_struct, propquery))
VELMORA_LAZY(cryptoLibrary, int, OSSL_ENCODER_to_data,
             (OSSL_ENCODER_CTX * ctx, unsigned char** pdata, size_t* pdata_len), (ctx, pdata, pdata_len))
VELMORA_LAZY(cryptoLibrary, void, OSSL_PARAM_BLD_free, (OSSL_PARAM_BLD * bld), (bld))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM_BLD*, OSSL_PARAM_BLD_new, (), ())
VELMORA_LAZY(cryptoLibrary, int, OSSL_PARAM_BLD_push_BN, (OSSL_PARAM_BLD * bld, const char* key, const BIGNUM* bn),
             (bld, key, bn))
VELMORA_LAZY(cryptoLibrary, int, OSSL_PARAM_BLD_push_octet_string,
             (OSSL_PARAM_BLD * bld, const char* key, const void* buf, size_t bsize), (bld, key, buf, bsize))
VELMORA_LAZY(cryptoLibrary, int, OSSL_PARAM_BLD_push_utf8_string,
             (OSSL_PARAM_BLD * bld, const char* key, const char* buf, size_t bsize), (bld, key, buf, bsize))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM*, OSSL_PARAM_BLD_to_param, (OSSL_PARAM_BLD * bld), (bld))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM, OSSL_PARAM_construct_int, (const char* key, int* buf), (key, buf))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM, OSSL_PARAM_construct_octet_string, (const char* key, void* buf, size_t bsize),
             (key, buf, bsize))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM, OSSL_PARAM_construct_uint, (const char* key, unsigned int* buf), (key, buf))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM, OSSL_PARAM_construct_uint64, (const char* key, uint64_t* buf), (key, buf))
VELMORA_LAZY(cryptoLibrary, OSSL_PARAM, OSSL_PARAM_construct_utf8_string, (const char* key, char* buf, size_t bsize),
             (key, buf, bsize))
VELMORA_LAZY(cryptoLibrary, void, OSSL_PARAM_free, (OSSL_PARAM * p), (p))
VELMORA_LAZY(cryptoLibrary, int, PKCS5_PBKDF2_HMAC,
             (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, const EVP_MD* digest,
              int keylen, unsigned char* out),
             (pass, passlen, salt, saltlen, iter, digest, keylen, out))
VELMORA_LAZY(cryptoLibrary, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
