// Test support: check that a misuse fails a given assertion.
//
// While a CaptureAsserts object lives, a failed assertion throws
// AssertCaught instead of aborting, so the test can inspect the expression
// text, the source unit and the line. Assertions raised inside destructors
// (which are noexcept) cannot be caught this way: use a death test for them.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qvassert.h"

namespace qvtest {

struct AssertCaught {
    std::string expr;
    std::string unit;
    int line;
};

class CaptureAsserts {
public:
    CaptureAsserts() : _pfnOld(QVdepHivro100::setAssertHandler(&CaptureAsserts::handler)) {}
    ~CaptureAsserts() { QVdepHivro100::setAssertHandler(_pfnOld); }
    CaptureAsserts(const CaptureAsserts&) = delete;
    CaptureAsserts& operator=(const CaptureAsserts&) = delete;

private:
    static void handler(const char* szExpr, const char* szUnit, int iLine) {
        throw AssertCaught{szExpr, szUnit, iLine};
    }
    QVdepHivro100::AssertHandler _pfnOld;
};

// Runs f and returns the assertion it failed, or nothing.
template <class F>
std::optional<AssertCaught> catchAssert(F&& f) {
    CaptureAsserts capture;
    try {
        f();
    } catch (const AssertCaught& ac) {
        return ac;
    }
    return std::nullopt;
}

}  // namespace qvtest

// EXPECT_QV_ASSERT(statement, "expr", "unit"): the statement fails the
// assertion with exactly this expression text and source unit.
#define EXPECT_QV_ASSERT(stmt, exprText, unitText)                                         \
    do {                                                                                   \
        auto qvCaught_ = ::qvtest::catchAssert([&] { stmt; });                             \
        if (!qvCaught_) {                                                                  \
            ADD_FAILURE() << "expected assertion \"" << (exprText) << "\" (" << (unitText) \
                          << ") from: " #stmt;                                             \
        } else {                                                                           \
            EXPECT_EQ(qvCaught_->expr, std::string(exprText));                             \
            EXPECT_EQ(qvCaught_->unit, std::string(unitText));                             \
        }                                                                                  \
    } while (0)

#define EXPECT_NO_QV_ASSERT(stmt)                                                                      \
    do {                                                                                               \
        auto qvCaught_ = ::qvtest::catchAssert([&] { stmt; });                                         \
        if (qvCaught_)                                                                                 \
            ADD_FAILURE() << "unexpected assertion \"" << qvCaught_->expr << "\" (" << qvCaught_->unit \
                          << " " << qvCaught_->line << ")";                                            \
    } while (0)
