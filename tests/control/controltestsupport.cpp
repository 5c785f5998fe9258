/*
 * Installs work context accessors that cast the opaque pointer back to the test object while it
 * lives, so only pointers from its own context() may be passed to them.
 */
#include "controltestsupport.h"

namespace controltest {
namespace {
TestContext *self(WorkContext *c)
{
    return reinterpret_cast<TestContext *>(c);
}
} // namespace

TestContext::TestContext()
{
    kovra::WorkContextAccess access;
    access.object = [](WorkContext *c) -> QObject * { return self(c); };
    access.oscInputPort = [](WorkContext *c) { return self(c)->port; };
    access.projectLoading = [](WorkContext *c) { return self(c)->loading; };
    kovra::setWorkContextAccess(access);
}

TestContext::~TestContext()
{
    kovra::setWorkContextAccess({});
}

} // namespace controltest
