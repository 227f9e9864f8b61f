#!/usr/bin/env python3
"""Makes the sealed channel's test key material, once; the outputs are kept as test data.

seal-test-secrets.json: the modulus N (a 1024-bit prime), the base G, the test identifier
and one secret exponent per identifier character. seal-test-key.bin: the key file of that
identifier (N, G, then one 130-byte record per character in lookup order, each holding
G^secret mod N), as a deployment would ship it. The test server adds the secrets to open
requests; tests build other key files from N, G and the secrets at run time."""
import json
import secrets
import sys

IDENTIFIER = "VelmoraDalvoTest01"


def is_probable_prime(n, rounds=40):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d //= 2
        r += 1
    for _ in range(rounds):
        a = secrets.randbelow(n - 3) + 2
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def main(out_dir):
    while True:
        n = secrets.randbits(1024) | (1 << 1023) | 1
        if is_probable_prime(n):
            break
    g = 2
    secret_values = [secrets.randbits(160) | (1 << 159) for _ in IDENTIFIER]
    with open(f"{out_dir}/seal-test-key.bin", "wb") as f:
        f.write(n.to_bytes(128, "big"))
        f.write(g.to_bytes(128, "big"))
        for i, (ch, s) in enumerate(zip(IDENTIFIER.encode(), secret_values)):
            tag = 11 + 10 * (i // 4) + (i % 4)
            f.write(bytes([tag, ch]) + pow(g, s, n).to_bytes(128, "big"))
    with open(f"{out_dir}/seal-test-secrets.json", "w") as f:
        json.dump({"N": format(n, "x"), "G": format(g, "x"), "identifier": IDENTIFIER,
                   "secrets": [format(s, "x") for s in secret_values]}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
