#pragma once

#include "tests/support/tls/TestCertificates.h"

#include <gtest/gtest.h>

// A GoogleTest suite whose clients trust the test CA only; the certificates are made once for
// the suite and go away after it.
class TlsTestSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TestCertificates();
        pki_->TrustOnlyThisCa();
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    static inline TestCertificates* pki_ = nullptr;
};
