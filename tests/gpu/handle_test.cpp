#include "gpu/handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace deruruzo::gpu {
namespace {

struct Fake {};
std::vector<Fake*> released;
void release_fake(Fake* fake) {
    released.push_back(fake);
}
using FakeHandle = Handle<Fake*, release_fake>;

TEST(Handle, ReleasesEachReferenceExactlyOnce) {
    released.clear();
    Fake a, b;
    {
        FakeHandle first(&a);
        FakeHandle moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), &a);

        FakeHandle other(&b);
        moved = std::move(other);  // lets go of a, takes b
        EXPECT_EQ(released, std::vector<Fake*>{&a});

        FakeHandle& same = moved;
        moved = std::move(same);  // self-move keeps b
        EXPECT_EQ(moved.get(), &b);

        FakeHandle empty;
        empty.reset();  // nothing to release
    }
    EXPECT_EQ(released, (std::vector<Fake*>{&a, &b}));

    released.clear();
    FakeHandle kept(&a);
    Fake* raw = kept.release();
    EXPECT_EQ(raw, &a);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(released.empty());
}

}  // namespace
}  // namespace deruruzo::gpu
