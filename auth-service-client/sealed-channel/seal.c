/*
 * Builds sealed requests and opens sealed replies through a context that carries one exchange's
 * numbers from step to step. seal_init reads the key table and derives the client's secret, its
 * public value and the wrapping key. seal_send_exchange_req_msg encrypts under a fresh random key
 * and stores the wrapped key in the context, because the reply's key is a hash over it too.
 * seal_encode_msg and seal_decode_msg convert between message structs and wire bytes, with base64
 * helpers beside them. seal_handle_exchange_res_msg needs a request sealed first, and wipes the
 * exchange values once it has begun its computation.
 */
#include "auth-service-client/sealed-channel/seal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

/* Owned by whoever called seal_init, until seal_close. x is the client's random exponent, S the
   product of the key table values picked by the identifier, and K the hash of S^x mod N. R, W and
   K_signed are kept in the exact byte form that gets hashed for the reply key. A NULL member means
   that step has not run or was wiped, and the state checks of the exchange functions depend on
   that. */
struct seal_context {
    BIGNUM* G;
    BIGNUM* N;
    BIGNUM* S;
    BIGNUM* x;
    BIGNUM* K;
    seal_bytes identifier;
    seal_bytes R;
    seal_bytes K_signed;
    seal_bytes W;
};

/* ---- byte strings ---------------------------------------------------------------------- */

void seal_bytes_free(seal_bytes* bytes) {
    /* Cleansing has to come before free, since the holders carry keys and plaintext. Resetting
       both members lets cleanup paths call this again on the same holder. */
    if (!bytes) return;
    if (bytes->data) {
        OPENSSL_cleanse(bytes->data, (size_t)bytes->len);
        free(bytes->data);
    }
    bytes->data = NULL;
    bytes->len = 0;
}

void seal_request_msg_free(seal_request_msg* msg) {
    if (!msg) return;
    seal_bytes_free(&msg->R);
    seal_bytes_free(&msg->W);
    seal_bytes_free(&msg->payload);
}

void seal_reply_msg_free(seal_reply_msg* msg) {
    if (!msg) return;
    seal_bytes_free(&msg->B);
    seal_bytes_free(&msg->payload);
}

/* Overwrites out without freeing what it held, so pass an empty holder. A zero length succeeds
   with data left NULL, which means callers must look at len before using data. */
static int bytes_copy(seal_bytes* out, const uint8_t* data, size_t len) {
    out->data = NULL;
    out->len = 0;
    if (len == 0) return SEAL_OK;
    out->data = (uint8_t*)malloc(len);
    if (!out->data) return SEAL_ERR_MEMORY;
    memcpy(out->data, data, len);
    out->len = len;
    return SEAL_OK;
}

/* Allocates one byte more than the number needs and writes at offset 1, leaving room for a sign
   byte. 0x80 becomes 00 80, while 0x7F is moved to the front and stays one byte. Zero has no bytes
   and gives an empty result with SEAL_OK. The caller frees out; anything it held before is
   overwritten, not freed. */
int seal_bn_to_signed(const BIGNUM* number, seal_bytes* out) {
    out->data = NULL;
    out->len = 0;
    if (!number) return SEAL_ERR_ARGUMENT;
    int size = BN_num_bytes(number);
    if (size == 0) return SEAL_OK;
    uint8_t* buf = (uint8_t*)malloc((size_t)size + 1);
    if (!buf) return SEAL_ERR_MEMORY;
    BN_bn2bin(number, buf + 1);
    if (buf[1] >= 0x80) {
        buf[0] = 0;
        out->data = buf;
        out->len = (uint64_t)size + 1;
    } else {
        memmove(buf, buf + 1, (size_t)size);
        out->data = buf;
        out->len = (uint64_t)size;
    }
    return SEAL_OK;
}

/* ---- context ----------------------------------------------------------------------------- */

/* Clears and releases the numbers and exchange values; the identifier stays. */
static void wipe_exchange(seal_context* ctx) {
    BN_clear_free(ctx->G);
    BN_clear_free(ctx->N);
    BN_clear_free(ctx->S);
    BN_clear_free(ctx->x);
    BN_clear_free(ctx->K);
    /* Clearing the pointers lets seal_close run after a reply has already wiped the context, and
       makes later send or reply calls fail with SEAL_ERR_STATE instead of using freed numbers. */
    ctx->G = ctx->N = ctx->S = ctx->x = ctx->K = NULL;
    seal_bytes_free(&ctx->R);
    seal_bytes_free(&ctx->K_signed);
    seal_bytes_free(&ctx->W);
}

/* Also the cleanup for a half-built context in seal_init: calloc leaves unset members NULL, and
   the free functions accept that. */
void seal_close(seal_context* ctx) {
    if (!ctx) return;
    wipe_exchange(ctx);
    seal_bytes_free(&ctx->identifier);
    free(ctx);
}

/* Computes S as the product mod N of one table value per identifier character. The file starts
   with N and G, 128 bytes each, followed by 130-byte records of tag, character and a 128-byte
   value. The outputs are set to NULL once the arguments are present and receive numbers on success
   only; the caller then owns them. */
int seal_read_key_table(BIGNUM** n, BIGNUM** g, BIGNUM** s, const char* key_file_path, const seal_bytes* identifier) {
    if (!n || !g || !s || !key_file_path || !identifier) return SEAL_ERR_ARGUMENT;
    *n = *g = *s = NULL;
    if (identifier->len == 0 || identifier->len > SEAL_MAX_ID_LENGTH || !identifier->data) return SEAL_ERR_ID_LENGTH;
    FILE* file = fopen(key_file_path, "rb");
    if (!file) return SEAL_ERR_ARGUMENT;

    int rc = SEAL_OK;
    uint8_t head[2 * SEAL_NUMBER_BYTES];
    uint8_t record[SEAL_RECORD_BYTES];
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* value = BN_new();
    BIGNUM* N = NULL;
    BIGNUM* G = NULL;
    BIGNUM* S = NULL;
    if (!bn || !value) {
        rc = SEAL_ERR_MEMORY;
        goto done;
    }
    if (fread(head, 1, sizeof head, file) != sizeof head) {
        rc = SEAL_ERR_ARGUMENT;
        goto done;
    }
    N = BN_bin2bn(head, SEAL_NUMBER_BYTES, NULL);
    G = BN_bin2bn(head + SEAL_NUMBER_BYTES, SEAL_NUMBER_BYTES, NULL);
    S = BN_new();
    /* S starts at 1, the neutral value for the product built up below. */
    if (!N || !G || !S || !BN_one(S)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    /* A zero modulus would make every reduction below a division by zero. */
    if (BN_is_zero(N)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    /* The file is read forward only: it lists the records in lookup order. */
    for (uint64_t i = 0; i < identifier->len; ++i) {
        /* The tag encodes the position in groups of four: positions 0 to 3 give 11 to 14, position
           4 gives 21, and the last allowed position, 23, gives 11 + 50 + 3 = 64. The same
           character at two positions therefore needs two different records. */
        const uint8_t tag = (uint8_t)(11 + 10 * (i / 4) + (i % 4));
        const uint8_t character = identifier->data[i];
        int found = 0;
        /* Records that do not match are skipped for good, because the file is not rewound between
           characters. A record placed before the previous character's match is never found, and
           the loop then runs to the end of the file and fails. */
        while (fread(record, 1, sizeof record, file) == sizeof record) {
            if (record[0] == tag && record[1] == character) {
                found = 1;
                break;
            }
        }
        if (!found) {
            rc = SEAL_ERR_FAILED;
            goto done;
        }
        if (!BN_bin2bn(record + 2, SEAL_NUMBER_BYTES, value) || !BN_mod_mul(S, S, value, N, bn)) {
            rc = SEAL_ERR_CRYPTO;
            goto done;
        }
    }
done:
    OPENSSL_cleanse(record, sizeof record);
    fclose(file);
    BN_clear_free(value);
    BN_CTX_free(bn);
    /* The outputs were set to NULL at the start, so a failing caller has nothing to release; the
       partial product is cleared as it is freed. */
    if (rc != SEAL_OK) {
        BN_free(N);
        BN_free(G);
        BN_clear_free(S);
        return rc;
    }
    *n = N;
    *g = G;
    *s = S;
    return SEAL_OK;
}

/* Picks the secret x, loads N, G and S, then computes R = G^x mod N and K = SHA-256 of the signed
   form of S^x mod N. The table values are powers of G, so a peer that knows their exponents gets
   the same number by raising R to the sum of those exponents. On success the caller owns the
   context; on failure *out stays NULL. */
int seal_init(const char* key_file_path, const seal_bytes* identifier, seal_context** out) {
    if (!key_file_path || !identifier || !out) return SEAL_ERR_ARGUMENT;
    *out = NULL;
    seal_context* ctx = (seal_context*)calloc(1, sizeof *ctx);
    if (!ctx) return SEAL_ERR_MEMORY;
    int rc = SEAL_OK;
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* T = BN_new();
    BIGNUM* R = BN_new();
    seal_bytes t_signed = {0, NULL};
    uint8_t digest[32];
    if (!bn || !T || !R) {
        rc = SEAL_ERR_MEMORY;
        goto done;
    }
    ctx->x = BN_secure_new();
    /* The top bit is forced, so x is exactly 160 bits long. */
    if (!ctx->x || !BN_rand(ctx->x, 160, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    /* Must be set before the exponentiations below: it makes BN_mod_exp take its constant-time
       path, so that timing does not depend on the bits of x. */
    BN_set_flags(ctx->x, BN_FLG_CONSTTIME);
    rc = seal_read_key_table(&ctx->N, &ctx->G, &ctx->S, key_file_path, identifier);
    if (rc != SEAL_OK) goto done;
    rc = bytes_copy(&ctx->identifier, identifier->data, (size_t)identifier->len);
    if (rc != SEAL_OK) goto done;

    if (!BN_mod_exp(R, ctx->G, ctx->x, ctx->N, bn)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    if ((rc = seal_bn_to_signed(R, &ctx->R)) != SEAL_OK) goto done;

    if (!BN_mod_exp(T, ctx->S, ctx->x, ctx->N, bn)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    rc = seal_bn_to_signed(T, &t_signed);
    if (rc != SEAL_OK) goto done;
    /* The hash covers the signed form, sign byte included. A peer hashing the plain big-endian
       bytes would get a different K whenever the first byte is 0x80 or more. */
    if (!EVP_Digest(t_signed.data, (size_t)t_signed.len, digest, NULL, EVP_sha256(), NULL)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    ctx->K = BN_bin2bn(digest, sizeof digest, NULL);
    if (!ctx->K) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    /* K is kept twice: as a number for the XOR with the request key, and in signed form for the
       reply hash. The signed form has 33 bytes when the digest starts with 0x80 or more, and fewer
       than 32 when it starts with a zero byte. */
    rc = seal_bn_to_signed(ctx->K, &ctx->K_signed);
done:
    OPENSSL_cleanse(digest, sizeof digest);
    seal_bytes_free(&t_signed);
    BN_clear_free(T);
    BN_free(R);
    BN_CTX_free(bn);
    if (rc != SEAL_OK) {
        seal_close(ctx);
        return rc;
    }
    *out = ctx;
    return SEAL_OK;
}

/* ---- payloads ------------------------------------------------------------------------------ */

static int aes_128_cbc(int encrypt, const seal_bytes* key_bytes, const uint8_t* in, size_t in_len, seal_bytes* out) {
    out->data = NULL;
    out->len = 0;
    if (!key_bytes || !key_bytes->data || key_bytes->len < 32) return SEAL_ERR_ARGUMENT;
    /* The lengths passed to EVP are int, so the input length has to fit one. */
    if (in_len > (size_t)0x7FFFFFF0) return SEAL_ERR_ARGUMENT;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    /* Padding adds 1 to 16 bytes, a whole block when the input is already aligned: 16 bytes in, 32
       out. */
    uint8_t* buf = (uint8_t*)malloc(in_len + 16);
    if (!cipher || !buf) {
        EVP_CIPHER_CTX_free(cipher);
        free(buf);
        return SEAL_ERR_MEMORY;
    }
    int n1 = 0, n2 = 0;
    /* OpenSSL's own padding is on for encryption only. With it off, decryption returns every block
       complete, and seal_decrypt_payload strips the end by its own rule. */
    int ok = EVP_CipherInit_ex(cipher, EVP_aes_128_cbc(), NULL, key_bytes->data, key_bytes->data + 16, encrypt) &&
             EVP_CIPHER_CTX_set_padding(cipher, encrypt ? 1 : 0) &&
             EVP_CipherUpdate(cipher, buf, &n1, in, (int)in_len) && EVP_CipherFinal_ex(cipher, buf + n1, &n2);
    EVP_CIPHER_CTX_free(cipher);
    if (!ok) {
        OPENSSL_cleanse(buf, in_len + 16);
        free(buf);
        return SEAL_ERR_FAILED;
    }
    out->data = buf;
    out->len = (uint64_t)(n1 + n2);
    return SEAL_OK;
}

int seal_encrypt_payload(const seal_bytes* key_bytes, const seal_bytes* plain, seal_bytes* out) {
    if (!plain || !out) return SEAL_ERR_ARGUMENT;
    return aes_128_cbc(1, key_bytes, plain->data, (size_t)plain->len, out);
}

int seal_decrypt_payload(const seal_bytes* key_bytes, const seal_bytes* cipher, seal_bytes* out) {
    if (!cipher || !out) return SEAL_ERR_ARGUMENT;
    /* With at least one whole block of input, the decrypted output is not empty, so reading its
       last byte below is valid. */
    if (cipher->len == 0 || cipher->len % 16 != 0) return SEAL_ERR_FAILED;
    int rc = aes_128_cbc(0, key_bytes, cipher->data, (size_t)cipher->len, out);
    if (rc != SEAL_OK) return rc;
    /* The server's padding bytes are not checked, only their count. */
    uint8_t pad = out->data[out->len - 1];
    /* The count may equal the length, leaving an empty result. For 32 bytes, a last byte of 5
       leaves 27, 0 leaves all 32, and 33 is refused. */
    if (pad > out->len) {
        seal_bytes_free(out);
        return SEAL_ERR_FAILED;
    }
    out->len -= pad;
    return SEAL_OK;
}

/* ---- request --------------------------------------------------------------------------------- */

int seal_send_exchange_req_msg(seal_context* ctx, const seal_bytes* request, seal_request_msg* out) {
    if (!ctx || !request || !out || request->len == 0 || !request->data) return SEAL_ERR_ARGUMENT;
    memset(out, 0, sizeof *out);
    if (!ctx->K || !ctx->R.data) return SEAL_ERR_STATE;
    int rc = SEAL_OK;
    BIGNUM* k = BN_secure_new();
    BIGNUM* W = BN_new();
    uint8_t k_raw[32], K_raw[32], w_raw[32];
    seal_bytes kb = {0, NULL};
    if (!k || !W) {
        rc = SEAL_ERR_MEMORY;
        goto done;
    }
    /* Both numbers are padded to 32 bytes so that the XOR lines up byte for byte, even when K has
       leading zeros. */
    if (!BN_rand(k, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) || BN_bn2binpad(k, k_raw, 32) != 32 ||
        BN_bn2binpad(ctx->K, K_raw, 32) != 32) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    for (int i = 0; i < 32; ++i) w_raw[i] = (uint8_t)(k_raw[i] ^ K_raw[i]);
    if (!BN_bin2bn(w_raw, 32, W)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    /* seal_bn_to_signed overwrites its target, so the W of an earlier request is released first. */
    seal_bytes_free(&ctx->W);
    if ((rc = seal_bn_to_signed(W, &ctx->W)) != SEAL_OK) goto done;
    /* k has its top bit set, so its signed form is 0x00 followed by its 32 bytes. */
    if ((rc = seal_bn_to_signed(k, &kb)) != SEAL_OK) goto done;
    if (kb.len != 33) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    /* The cipher reads the first 32 of the 33 bytes. The AES key is therefore 0x00 and the first
       15 bytes of k, the IV is the next 16, and the last byte of k is unused. The peer has to cut
       the same signed form. */
    if ((rc = seal_encrypt_payload(&kb, request, &out->payload)) != SEAL_OK) goto done;
    /* R and W are copied, so the message can be freed without touching the context. */
    if ((rc = bytes_copy(&out->R, ctx->R.data, (size_t)ctx->R.len)) != SEAL_OK) goto done;
    rc = bytes_copy(&out->W, ctx->W.data, (size_t)ctx->W.len);
done:
    OPENSSL_cleanse(k_raw, sizeof k_raw);
    OPENSSL_cleanse(K_raw, sizeof K_raw);
    OPENSSL_cleanse(w_raw, sizeof w_raw);
    seal_bytes_free(&kb);
    BN_clear_free(k);
    BN_free(W);
    if (rc != SEAL_OK) seal_request_msg_free(out);
    return rc;
}

/* Lays out 10 02, LR, R, LW, W, 01 00, payload. The payload has no length field and runs to the
   end. With a 129-byte R and a 33-byte W, it starts at offset 2 + 1 + 129 + 1 + 33 + 2 = 168. */
int seal_encode_msg(const seal_request_msg* msg, seal_bytes* out) {
    if (!msg || !out) return SEAL_ERR_ARGUMENT;
    out->data = NULL;
    out->len = 0;
    /* Each length is written as a single byte. */
    if (msg->R.len > 255 || msg->W.len > 255) return SEAL_ERR_ARGUMENT;
    size_t len = 2 + 1 + (size_t)msg->R.len + 1 + (size_t)msg->W.len + 2 + (size_t)msg->payload.len;
    uint8_t* buf = (uint8_t*)malloc(len);
    if (!buf) return SEAL_ERR_MEMORY;
    size_t at = 0;
    buf[at++] = 0x10;
    buf[at++] = 0x02;
    buf[at++] = (uint8_t)msg->R.len;
    if (msg->R.len) memcpy(buf + at, msg->R.data, (size_t)msg->R.len);
    at += (size_t)msg->R.len;
    buf[at++] = (uint8_t)msg->W.len;
    if (msg->W.len) memcpy(buf + at, msg->W.data, (size_t)msg->W.len);
    at += (size_t)msg->W.len;
    buf[at++] = 0x01; /* length of the next field */
    buf[at++] = 0x00; /* no extra fields */
    if (msg->payload.len) memcpy(buf + at, msg->payload.data, (size_t)msg->payload.len);
    out->data = buf;
    out->len = len;
    return SEAL_OK;
}

/* ---- base64 ------------------------------------------------------------------------------------ */

char* seal_b64_encode(const seal_bytes* bytes) {
    /* The bound keeps both the input length and the text length, 4 characters per 3 bytes, within
       int. */
    if (!bytes || bytes->len == 0 || !bytes->data || bytes->len > (uint64_t)0x3FFFFFFF) return NULL;
    size_t out_len = 4 * (((size_t)bytes->len + 2) / 3);
    char* text = (char*)malloc(out_len + 1);
    if (!text) return NULL;
    EVP_EncodeBlock((unsigned char*)text, bytes->data, (int)bytes->len);
    text[out_len] = '\0';
    return text;
}

static int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

uint8_t* seal_b64_decode(const char* text, size_t* out_len) {
    if (out_len) *out_len = 0;
    if (!text || !out_len) return NULL;
    size_t len = strlen(text);
    if (len == 0 || len % 4 != 0) return NULL;
    /* Padding is counted up front because it fixes the output size: "QQ==" has 4 characters and 2
       pads, giving 4 / 4 * 3 - 2 = 1 byte, 0x41. */
    size_t pad = 0;
    if (text[len - 1] == '=') ++pad;
    if (text[len - 2] == '=') ++pad;
    size_t expected = len / 4 * 3 - pad;
    uint8_t* out = (uint8_t*)malloc(expected ? expected : 1);
    if (!out) return NULL;
    size_t at = 0;
    for (size_t i = 0; i < len; i += 4) {
        int v[4];
        for (int j = 0; j < 4; ++j) {
            const size_t pos = i + (size_t)j;
            /* "=" counts as zero bits only inside the counted tail. In "AB=C" no pad is counted,
               so the "=" goes to b64_value and the text is refused. */
            if (text[pos] == '=' && pos >= len - pad) {
                v[j] = 0;
            } else {
                v[j] = b64_value(text[pos]);
                if (v[j] < 0) {
                    free(out);
                    return NULL;
                }
            }
        }
        uint32_t triple = ((uint32_t)v[0] << 18) | ((uint32_t)v[1] << 12) | ((uint32_t)v[2] << 6) | (uint32_t)v[3];
        /* The size checks drop the filler bytes that padding produces in the last group. */
        if (at < expected) out[at++] = (uint8_t)(triple >> 16);
        if (at < expected) out[at++] = (uint8_t)(triple >> 8);
        if (at < expected) out[at++] = (uint8_t)triple;
    }
    *out_len = expected;
    return out;
}

/* ---- reply ------------------------------------------------------------------------------------- */

int seal_decode_msg(const seal_bytes* reply, seal_reply_msg* out) {
    if (!reply || !out) return SEAL_ERR_ARGUMENT;
    memset(out, 0, sizeof *out);
    if (reply->len < 2 || !reply->data) return SEAL_ERR_MALFORMED;
    out->type = reply->data[0];
    out->version = reply->data[1];
    if (out->type != 0x11) return SEAL_ERR_MALFORMED;
    if (out->version != 0x02) return SEAL_ERR_VERSION;
    /* Both parts stay empty here, and seal_handle_exchange_res_msg turns that into
       SEAL_ERR_FAILED. */
    if (reply->len == 2) return SEAL_OK; /* no parts */
    size_t lb = reply->data[2];
    if (3 + lb > reply->len) return SEAL_ERR_MALFORMED;
    if (3 + lb == reply->len) return SEAL_ERR_MALFORMED; /* no payload */
    int rc = bytes_copy(&out->B, reply->data + 3, lb);
    if (rc == SEAL_OK) rc = bytes_copy(&out->payload, reply->data + 3 + lb, (size_t)reply->len - 3 - lb);
    if (rc != SEAL_OK) seal_reply_msg_free(out);
    return rc;
}

/* Does no bounds check: the caller sizes the buffer as the sum of the parts it appends. */
static int append(uint8_t* buf, size_t* at, const seal_bytes* part) {
    if (part->len) memcpy(buf + *at, part->data, (size_t)part->len);
    *at += (size_t)part->len;
    return SEAL_OK;
}

/* Derives the reply key as SHA-256 over identifier, R, W, B, K and Z, where Z = B^x mod N, then
   decrypts and strips the leading identifier. The caller frees out_plain. The returns before the
   computation starts leave the context unchanged. */
int seal_handle_exchange_res_msg(seal_context* ctx, const seal_reply_msg* msg, seal_bytes* out_plain) {
    if (!ctx || !msg || !out_plain) return SEAL_ERR_ARGUMENT;
    out_plain->data = NULL;
    out_plain->len = 0;
    /* W is set by sealing a request, and x and N are gone after a wipe, so this catches both a
       reply without a request and a second reply. */
    if (!ctx->W.data || !ctx->x || !ctx->N) return SEAL_ERR_STATE;
    const int hasB = msg->B.len > 0, hasPayload = msg->payload.len > 0;
    if (!hasB && !hasPayload) return SEAL_ERR_FAILED;
    if (!hasB || !hasPayload) return SEAL_ERR_MALFORMED;

    int rc = SEAL_OK;
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* B = BN_bin2bn(msg->B.data, (int)msg->B.len, NULL);
    BIGNUM* Z = BN_new();
    seal_bytes z_signed = {0, NULL};
    seal_bytes key = {0, NULL};
    seal_bytes plain = {0, NULL};
    uint8_t* material = NULL;
    size_t total = 0, at = 0;
    uint8_t digest[32];
    if (!bn || !B || !Z) {
        rc = SEAL_ERR_MEMORY;
        goto done;
    }
    if (!BN_mod_exp(Z, B, ctx->x, ctx->N, bn)) {
        rc = SEAL_ERR_CRYPTO;
        goto done;
    }
    if ((rc = seal_bn_to_signed(Z, &z_signed)) != SEAL_OK) goto done;
    total = (size_t)(ctx->identifier.len + ctx->R.len + ctx->W.len + msg->B.len + ctx->K_signed.len + z_signed.len);
    material = (uint8_t*)malloc(total ? total : 1);
    if (!material) {
        rc = SEAL_ERR_MEMORY;
        goto done;
    }
    /* The order and byte forms are part of the protocol: any difference from the peer gives
       another digest and thus another key. B goes in as received, while K and Z are in signed
       form. */
    append(material, &at, &ctx->identifier);
    append(material, &at, &ctx->R);
    append(material, &at, &ctx->W);
    append(material, &at, &msg->B);
    append(material, &at, &ctx->K_signed);
    append(material, &at, &z_signed);
    if (!EVP_Digest(material, at, digest, NULL, EVP_sha256(), NULL)) {
        rc = SEAL_ERR_FAILED;
        goto done;
    }
    /* key borrows the stack digest for this one call. It is emptied right after, so that nothing
       can pass a stack address to free. */
    key.data = digest;
    key.len = sizeof digest;
    rc = seal_decrypt_payload(&key, &msg->payload, &plain);
    key.data = NULL;
    key.len = 0;
    if (rc != SEAL_OK) {
        rc = SEAL_ERR_FAILED;
        goto done;
    }
    /* Padding bytes are not verified, so this prefix is what shows that the reply was decrypted
       with the matching key. */
    if (plain.len < ctx->identifier.len ||
        memcmp(plain.data, ctx->identifier.data, (size_t)ctx->identifier.len) != 0) {
        rc = SEAL_ERR_FAILED;
        goto done;
    }
    {
        size_t rest = (size_t)(plain.len - ctx->identifier.len);
        /* An empty reply still gets a one-byte buffer, so success gives non-NULL data with len 0. */
        out_plain->data = (uint8_t*)malloc(rest ? rest : 1);
        if (!out_plain->data) {
            rc = SEAL_ERR_MEMORY;
            goto done;
        }
        if (rest) memcpy(out_plain->data, plain.data + ctx->identifier.len, rest);
        out_plain->len = rest;
    }
done:
    OPENSSL_cleanse(digest, sizeof digest);
    if (material) {
        OPENSSL_cleanse(material, total);
        free(material);
    }
    seal_bytes_free(&plain);
    seal_bytes_free(&z_signed);
    BN_free(B);
    BN_clear_free(Z);
    BN_CTX_free(bn);
    /* A context serves one request and one reply. */
    wipe_exchange(ctx);
    return rc;
}
