// SPDX-License-Identifier: MIT
#ifndef ASN1BERMODEL_P_H
#define ASN1BERMODEL_P_H

#include <QHash>
#include <QVector>
#include <QtGlobal>

#include <unordered_map>

class Asn1BerNode;

// The model's record: the root, and positions in the tree it has already walked to.
//
// A row of the model is a position in a sibling chain, and the tree has no other way to find
// one than walking the chain. A view asks for rows in order (all rows of an item it expands,
// then the parents of the rows it paints), so the record keeps what the last walks found and
// starts the next walk from the nearest of them:
//   - a cursor: the element last returned by index(), with its chain and row, so that asking
//     for the next or the previous row is one step;
//   - marks: in every chain walked beyond MarkSpacing elements, the element at every
//     MarkSpacing-th row, so that any row is at most MarkSpacing / 2 steps from a known one,
//     and any element finds its chain and row by stepping back to the nearest mark;
//   - each chain's length once it has been counted;
//   - the rows of the elements parent() has returned lately.
// The tree's elements report every change to links or to the constructed flag through
// Asn1BerNodePrivate::structureGeneration(). All of the above describes the tree as it was
// at m_generation and is dropped as soon as the counter has moved, before anything is
// answered, so every answer is worked out from the current tree exactly as a plain walk
// would find it. Nothing here owns or changes an element.
class Asn1BerModelPrivate
{
public:
    // Distance between marks: a power of two, so that a mark row is found with a mask. 64
    // keeps walks short (64 steps cost about as much as a hash look-up or two) while the
    // marks of a chain of a million elements take about 16,000 entries.
    static constexpr int MarkSpacing = 64;
    // parent() remembers at most this many rows; enough for the ancestors of every item
    // on screen.
    static constexpr int MaxRememberedRows = 4096;

    // A chain is named by the element whose children it holds; null names the top level,
    // which starts at m_root.
    struct Position
    {
        const Asn1BerNode *chain = nullptr;
        int row = 0;
    };
    struct ChainInfo
    {
        QVector<Asn1BerNode *> marks; // marks[i] is the element at row (i + 1) * MarkSpacing
        int count = -1; // number of elements, -1 while not yet counted
        // Whether the chain's rows are the elements' positions among their siblings and
        // its name is their parent(), so that its marks can answer locate(). True for every
        // chain of a tree that keeps the element invariants, unless the root has gained a
        // parent or previous siblings.
        bool locatable = false;
    };

    // Drops every remembered position if the tree's structure changed since they were
    // found.
    void sync();

    // The first element of a chain.
    Asn1BerNode *chainStart(const Asn1BerNode *chain) const;
    // The element at row of chain, or null if the chain is shorter; moves the cursor there.
    Asn1BerNode *elementAt(const Asn1BerNode *chain, int row);
    // Number of elements of chain.
    int chainLength(const Asn1BerNode *chain);
    // element's parent() (chain) and its number of previous siblings (row).
    Position locate(const Asn1BerNode *element);
    // locate(element).row, remembered.
    int rowOf(const Asn1BerNode *element);

    Asn1BerNode *m_root = nullptr; // not owning

private:
    ChainInfo *findChain(const Asn1BerNode *chain);
    ChainInfo &chainInfo(const Asn1BerNode *chain);
    bool isLocatable(const Asn1BerNode *chain) const;
    // Steps forward from element at row until row target or the end of the chain,
    // recording the marks passed; row becomes the row reached.
    Asn1BerNode *walkForward(const Asn1BerNode *chain, Asn1BerNode *element, int &row,
                             int target);
    void moveCursor(const Asn1BerNode *chain, int row, Asn1BerNode *element);
    void noteLength(const Asn1BerNode *chain, int count);

    quint64 m_generation = 0;

    // The cursor; m_cursorElement is null while there is none.
    const Asn1BerNode *m_cursorChain = nullptr;
    Asn1BerNode *m_cursorElement = nullptr;
    int m_cursorRow = 0;
    bool m_cursorLocatable = false;

    // The last chain counted, for chains too short to have marks.
    const Asn1BerNode *m_countedChain = nullptr;
    int m_countedLength = -1;

    // Chains that have marks; a node-based map, so that a ChainInfo stays where it is while
    // other chains are added.
    std::unordered_map<const Asn1BerNode *, ChainInfo> m_chains;
    QHash<const Asn1BerNode *, Position> m_marks; // every mark of a locatable chain
    QHash<const Asn1BerNode *, int> m_rows; // rows found by rowOf()
};

#endif // ASN1BERMODEL_P_H
