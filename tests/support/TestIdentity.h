#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace tellux::test {

// A fixed self-signed key and certificate (P-256) for tests that need a TLS connection; no test trusts it
// for anything but carrying bytes.
inline QSslConfiguration testTlsServer() {
    static constexpr char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgA+r6RNkF6HNAejKk
VyAEzh01n5DscToQgOzz+utMkzGhRANCAASskY92Bw9GNMmNQx8+LPgiOsgfctUz
sV/+3hmhthGh+lPqUot1dmWAY/QlxAVDrP9Jtkn/9138xB/jQlXgBTFp
-----END PRIVATE KEY-----
)";
    static constexpr char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBhDCCASmgAwIBAgIUZAHKbK9PiJJqe+otqr4d2yUiX8YwCgYIKoZIzj0EAwIw
FjEUMBIGA1UEAwwLdGVsbHV4IHRlc3QwIBcNMjYxMjE0MDEzODUyWhgPMjEyNjEx
MjAwMTM4NTJaMBYxFDASBgNVBAMMC3RlbGx1eCB0ZXN0MFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAErJGPdgcPRjTJjUMfPiz4IjrIH3LVM7Ff/t4ZobYRofpT6lKL
dXZlgGP0JcQFQ6z/SbZJ//dd/MQf40JV4AUxaaNTMFEwHQYDVR0OBBYEFEP092Yn
ryutuAPH5PHRP+yjGIKCMB8GA1UdIwQYMBaAFEP092YnryutuAPH5PHRP+yjGIKC
MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhANmASkxwviEnEh5T
TbaYvElVhxbqM7xgbY9uL3UZNdY3AiEAy68ZUFHHsPtwl0iRtFPxGnXW8Kw2RhlV
XiPn4nND0rE=
-----END CERTIFICATE-----
)";
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPrivateKey(QSslKey(QByteArray(kKey), QSsl::Ec));
    config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_3OrLater);
    return config;
}

inline QSslConfiguration testTlsClient() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_3OrLater);
    return config;
}

} // namespace tellux::test
