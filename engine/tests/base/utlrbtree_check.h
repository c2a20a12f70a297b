// Structural checks of a CUtlRedBlackTree for the container tests.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

// Checks every red-black property and every link of the tree; returns an empty text when all hold, otherwise the
// first violation. height receives the longest root-to-leaf path (in nodes).
template <class Tree>
std::string CheckRedBlackTree(const Tree& tree, int* height = nullptr) {
    using I = decltype(tree.Root());
    const I nil = Tree::InvalidIndex();
    // The invalid index also has a links record, standing in for each absent child. Relinking code
    // that treats nil as an ordinary node would leave its mark there.
    const auto& sentinel = tree.Links(nil);
    if (sentinel.m_Left != nil || sentinel.m_Right != nil || sentinel.m_Parent != nil || sentinel.m_Tag != 1) {
        return "the sentinel was written";
    }
    if (tree.Root() != nil && (tree.Parent(tree.Root()) != nil || !tree.IsBlack(tree.Root()))) {
        return "the root has a parent or is red";
    }
    std::string error;
    int nodes = 0;
    int maxDepth = 0;
    // Returns the black height of the subtree, or -1 after recording an error.
    auto walk = [&](auto&& self, I node, int depth) -> int {
        // At nil the depth equals the number of nodes on the path: a lone root has depth 0, its
        // nil children 1, so the height is 1.
        if (node == nil) {
            maxDepth = depth > maxDepth ? depth : maxDepth;
            return 1;
        }
        if (!tree.IsValidIndex(node)) {
            error = "a free node is linked: " + std::to_string(node);
            return -1;
        }
        // A proper tree reaches each node once, so a visit count above the total means a repeat.
        // The limit also bounds the recursion.
        if (++nodes > tree.TotalElements()) {
            error = "a cycle";
            return -1;
        }
        const I left = tree.LeftChild(node);
        const I right = tree.RightChild(node);
        for (I child : {left, right}) {
            // Nil is skipped because its shared record has no single parent.
            if (child != nil && tree.Parent(child) != node) {
                error = "wrong parent link below node " + std::to_string(node);
                return -1;
            }
            if (child != nil && tree.IsRed(node) && tree.IsRed(child)) {
                error = "red node " + std::to_string(node) + " has a red child";
                return -1;
            }
        }
        const int lh = self(self, left, depth + 1);
        // Returning at once keeps the first error from being overwritten by a later one.
        if (lh < 0) {
            return -1;
        }
        const int rh = self(self, right, depth + 1);
        if (rh < 0) {
            return -1;
        }
        if (lh != rh) {
            error = "black heights differ below node " + std::to_string(node);
            return -1;
        }
        // Nil counts as 1, so a black leaf yields 2 and a red leaf 1. A red leaf may therefore sit
        // beside a nil sibling.
        return lh + (tree.IsBlack(node) ? 1 : 0);
    };
    if (walk(walk, tree.Root(), 0) < 0) {
        return error;
    }
    // Catches nodes that are counted but can't be reached from the root.
    if (nodes != static_cast<int>(tree.Count())) {
        return "the count is " + std::to_string(tree.Count()) + " but " + std::to_string(nodes) + " nodes are linked";
    }
    int freeNodes = 0;
    // Each slot must be linked or free: six slots with two removed need four linked nodes.
    for (int i = 0; i < static_cast<int>(tree.TotalElements()); ++i) {
        freeNodes += tree.IsValidIndex(static_cast<I>(i)) ? 0 : 1;
    }
    if (freeNodes + nodes != static_cast<int>(tree.TotalElements())) {
        return "linked and free nodes do not add up to the total";
    }
    // Written only after all checks pass; on an error the caller's value stays as it was.
    if (height) {
        *height = maxDepth;
    }
    return "";
}
