/*
 * CGCrypt: certificate signing library.
 *
 * Certificates are looked up by login id (letters, digits, "_", "-", ".",
 * "@"; not starting with ".") in a certificate folder:
 *   <folder>/<id>.crt  PEM certificate
 *   <folder>/<id>.key  PEM private key (RSA or EC; may be encrypted, the
 *                      password comes from CGSetCertConfig)
 * The folder is, in this order: the path given to CGSetCertConfig for that
 * id, the folder named by the environment variable CGCRYPT_CERT_DIR, the
 * setting "cgcrypt_cert_dir" of the deployment settings file (settings.json
 * beside the library, or the file named by TARSEL_SETTINGS), or "./CA/".
 *
 * Every call sets the library's error code, read with GetErrorCode()
 * right after the call (0 = success). Texts returned as char* are
 * allocated with malloc and belong to the caller (release with free),
 * except CGGetCertSN() and GetRtnCertificate(), whose texts belong to the
 * library and stay valid until the next call of the same function on the
 * same thread. The error code is kept per thread; the certificate last
 * worked with is one for the process.
 */
#ifndef CGCRYPT_H
#define CGCRYPT_H

#if defined(__GNUC__)
#define CGCRYPT_API __attribute__((visibility("default")))
#else
#define CGCRYPT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* error codes */
#define CGCRYPT_OK              0
#define CGCRYPT_ERR_GENERAL     5001
#define CGCRYPT_ERR_PARAM       5002
#define CGCRYPT_ERR_CERT        5000
#define CGCRYPT_ERR_SIGN        5061
#define CGCRYPT_ERR_NO_KEY      5204
#define CGCRYPT_ERR_NO_FILE     5902
#define CGCRYPT_ERR_P12         5040

/* Base64 of the SHA-256 signature (RSA PKCS#1 v1.5 or ECDSA) of data,
 * made with the key of the login id's certificate. */
CGCRYPT_API char* CGPureSign(const char* id, const char* data, int flag, int alg);

/* "Subject=<subject>;SerialNumber=<hex>;NotAfter=<YYYYMMDDhhmmss>+<hhmm>;Issuer=<issuer>"
 * The not-after time is given in UTC followed by the local offset from UTC
 * (hours and minutes), so that adding the offset gives local time. */
CGCRYPT_API char* CGGetCertInfo(const char* id);

/* Serial number (hex) of the certificate last used by CGPureSign or
 * CGGetCertInfo (or a PKCS#12 call), on any thread; "" when none. */
CGCRYPT_API char* CGGetCertSN(void);

CGCRYPT_API int GetErrorCode(void);

/* Remembers a certificate folder and key password for one login id. */
CGCRYPT_API int CGSetCertConfig(const char* id, const char* path, const char* pw);

/* PKCS#12 file operations. P12Sign and P12PureSign sign data with the key
 * of the PKCS#12 file pfx opened with pw and remember its certificate. */
CGCRYPT_API char* P12Sign(const char* pfx, const char* pw, const char* data, long flag, long opt, long alg);
CGCRYPT_API char* P12PureSign(const char* pfx, const char* pw, const char* data, long flag, long opt, long alg);
/* PEM of the certificate of the last PKCS#12 call, on any thread. */
CGCRYPT_API char* GetRtnCertificate(void);
CGCRYPT_API char* CryptCertGetSubject(const char* cert, int flag);
CGCRYPT_API char* CryptCertGetSerialNumber(char* cert, int flag);
CGCRYPT_API char* CryptCertGetNotAfter(const char* cert, int flag);

#ifdef __cplusplus
}
#endif

#endif
