#ifndef VELMORA_SEAL_H
#define VELMORA_SEAL_H

/* The sealed channel of the response phases: a Diffie-Hellman exchange over a 1024-bit
 * modulus whose client-side public value comes from the application's identifier and a key
 * table, a random request key wrapped by XOR, and AES-128-CBC payloads. The server speaks
 * exactly these layouts, so none of them may change. */

#include <stddef.h>
#include <stdint.h>

#include <openssl/bn.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SEAL_OK = 0,
    SEAL_ERR_CRYPTO = -1,     /* big-number or random failure */
    SEAL_ERR_ARGUMENT = -2,   /* missing argument, or the key file cannot be opened */
    SEAL_ERR_MEMORY = -8,
    SEAL_ERR_MALFORMED = -9,  /* malformed reply */
    SEAL_ERR_ID_LENGTH = -11, /* identifier of 0 or more than 24 bytes */
    SEAL_ERR_FAILED = -19,    /* key table, reply check or decryption failure */
    SEAL_ERR_VERSION = -20,
    SEAL_ERR_STATE = -21      /* a reply on a context that sealed no request */
};

#define SEAL_MAX_ID_LENGTH 24
#define SEAL_NUMBER_BYTES 128
#define SEAL_RECORD_BYTES 130

typedef struct {
    uint64_t len;
    uint8_t* data;
} seal_bytes;

typedef struct seal_context seal_context;

typedef struct {
    seal_bytes R;       /* G^x mod N, signed big-endian */
    seal_bytes W;       /* K xor k, signed big-endian */
    seal_bytes payload; /* AES-128-CBC of the request */
} seal_request_msg;

typedef struct {
    uint8_t type;
    uint8_t version;
    seal_bytes B;       /* the server's public value, as received */
    seal_bytes payload; /* AES-128-CBC of identifier || reply */
} seal_reply_msg;

/* Frees the bytes and empties the holder; safe on an empty one. */
void seal_bytes_free(seal_bytes* bytes);
void seal_request_msg_free(seal_request_msg* msg);
void seal_reply_msg_free(seal_reply_msg* msg);

/* Signed big-endian form: big-endian without leading zero bytes, a 0x00 put in front when
 * the first byte is 0x80 or more. */
int seal_bn_to_signed(const BIGNUM* number, seal_bytes* out);

int seal_init(const char* key_file_path, const seal_bytes* identifier, seal_context** out);
int seal_read_key_table(BIGNUM** n, BIGNUM** g, BIGNUM** s, const char* key_file_path, const seal_bytes* identifier);
int seal_send_exchange_req_msg(seal_context* ctx, const seal_bytes* request, seal_request_msg* out);
int seal_encode_msg(const seal_request_msg* msg, seal_bytes* out);
/* A new zero-terminated standard base64 text without line breaks; NULL for empty input. */
char* seal_b64_encode(const seal_bytes* bytes);
/* The decoded bytes (caller frees), or NULL when the text does not decode completely:
 * its length must be a multiple of 4 and every character of the alphabet, "=" only as the
 * last one or two. */
uint8_t* seal_b64_decode(const char* text, size_t* out_len);
int seal_decode_msg(const seal_bytes* reply, seal_reply_msg* out);
int seal_handle_exchange_res_msg(seal_context* ctx, const seal_reply_msg* msg, seal_bytes* out_plain);
/* AES-128-CBC with key = key_bytes[0..15], IV = key_bytes[16..31]; encryption pads with
 * PKCS#7, decryption strips as many bytes as the last byte says without checking them. */
int seal_encrypt_payload(const seal_bytes* key_bytes, const seal_bytes* plain, seal_bytes* out);
int seal_decrypt_payload(const seal_bytes* key_bytes, const seal_bytes* cipher, seal_bytes* out);
void seal_close(seal_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
