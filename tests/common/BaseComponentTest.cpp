/*
 * Checks the two ways an owned component can go: destroyed along with its owner, or deleted first
 * and dropped from the owner's count.
 */
#include "common/BaseComponent.h"

#include <gtest/gtest.h>

using namespace brisvel;

namespace {

struct Probe : BaseComponent {
    Probe(BaseComponent* owner, int* counter) : BaseComponent(owner), alive(counter) { ++*alive; }
    ~Probe() override { --*alive; }
    int* alive;
};

} // namespace

TEST(BaseComponent, OwnerDestroysWhatItOwns) {
    int alive = 0;
    auto* root = new BaseComponent(nullptr);
    auto* a = new Probe(root, &alive);
    new Probe(a, &alive);
    new Probe(root, &alive);
    EXPECT_EQ(alive, 3);
    // Three probes are alive, but the count takes in direct children only: a and the last one, not
    // the probe under a.
    EXPECT_EQ(root->ComponentCount(), 2);
    delete root;
    EXPECT_EQ(alive, 0);
}

TEST(BaseComponent, ComponentDestroyedFirstLeavesItsOwner) {
    int alive = 0;
    BaseComponent root(nullptr);
    auto* a = new Probe(&root, &alive);
    a->SetName("Msg");
    EXPECT_EQ(a->Name(), "Msg");
    EXPECT_EQ(a->Owner(), &root);
    delete a;
    EXPECT_EQ(root.ComponentCount(), 0);
    EXPECT_EQ(alive, 0);
}
