// SPDX-License-Identifier: MIT
#ifndef ASN1BERNODE_H
#define ASN1BERNODE_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

class Asn1BerNodePrivate;

// One BER element (an identifier-length-contents triple, ITU-T X.690 clause 8) and the node
// of every element tree.
//
// A tree is a chain of top-level siblings; a constructed element's contents are its chain of
// children, a primitive element's contents are octets. An element links to its previous and
// next sibling and to its first child; only the first element of a child chain links to the
// parent, and every other child finds its parent through its previous siblings.
//
// Ownership: an element owns its children and so its whole subtree; deleting an element
// unlinks it from its siblings and parent and deletes its subtree, never its siblings. To free
// a whole chain of top-level elements, delete its first element until none is left.
//
// All operations work without recursion, so trees of any depth and sibling chains of any
// length can be built, copied, measured and deleted.
//
// Elements are not thread-safe: use a tree from one thread at a time. Separate trees may be
// used from separate threads.
class LUMACODEC_EXPORT Asn1BerNode
{
public:
    // An unlinked primitive element: class universal, tag number 0, no contents, indefinite
    // length flag (the flag becomes set with setVal()), no error.
    Asn1BerNode();
    // As above; if parent is non-null the element becomes parent's last child (its first
    // child when it has none, then holding the parent link).
    explicit Asn1BerNode(Asn1BerNode *parent);
    // A deep copy of other as clone() makes it, with no parent and no siblings.
    Asn1BerNode(const Asn1BerNode &other);
    // Unlinks the element (its next sibling takes over a parent link it held) and deletes
    // its subtree: the second to the last child, then the first, each with its subtree.
    virtual ~Asn1BerNode();
    // Replaces this element's fields and children with a deep copy of other, as the copy
    // constructor makes it; this element keeps its own parent and sibling links. Safe when
    // other is this element or lies inside its subtree.
    Asn1BerNode &operator=(const Asn1BerNode &other);

    // A new deep copy of this element and its subtree, owned by the caller. The copy has no
    // parent and no siblings and is always valid (the error text is not copied); a primitive
    // copy has a definite length.
    Asn1BerNode *clone() const;

    // The parent: found through the first element of this element's sibling chain, so the
    // cost grows with the element's position. Null for a top-level element.
    Asn1BerNode *parent() const;
    bool hasParent() const;
    // The first child and the next and previous sibling (null if none), and whether they exist.
    Asn1BerNode *firstChild() const;
    bool hasChild() const;
    Asn1BerNode *next() const;
    bool hasNext() const;
    Asn1BerNode *prev() const;
    bool hasPrev() const;

    // Raw link setters: each stores one link in this element and touches no other element.
    // Callers link both sides and keep the invariants above.
    void setParent(Asn1BerNode *parent);
    void setChild(Asn1BerNode *child);
    void setNext(Asn1BerNode *next);
    void setPrev(Asn1BerNode *prev);

    // The first top-level element of the tree that contains this element.
    Asn1BerNode *first() const;
    // The last element in document order among this element, its following siblings and
    // their descendants (it never climbs to a parent).
    Asn1BerNode *last() const;

    // Link other, which must be non-null and detached (no siblings, no parent link), into
    // this element's chain right before or after this element; its children travel with it.
    // Inserting before a first child makes other the first child.
    void insertBefore(Asn1BerNode *other);
    void insertAfter(Asn1BerNode *other);

    // The tag number (X.690 8.1.2).
    unsigned int tag() const;
    void setTag(unsigned int tag);

    // The class octet: the first identifier octet with all but bits 8-7 cleared, so 0x00
    // universal, 0x40 application, 0x80 context-specific, 0xC0 private. setClass() stores
    // the value unchanged.
    char tagClass() const;
    void setClass(char tagClass);
    bool isClassUniversal() const;
    bool isClassApplication() const;
    bool isClassContext() const;
    bool isClassPrivate() const;

    // Whether the element is primitive or constructed (X.690 8.1.2.5).
    bool isCodingPrimitive() const;
    bool isCodingComplex() const;
    // Marks the element constructed; contents and children stay as they are.
    void setCodingComplex();
    // Deletes every child, then marks the element primitive; the contents stay.
    void setCodingPrimitive();

    // Whether the length is definite (X.690 8.1.3); setVal() sets it too.
    bool hasDefinedLength() const;
    void setDefinedLength(bool defined);

    // The contents octets of a primitive element (a constructed element's encoding is made
    // from its children alone).
    QByteArray val() const;
    // Stores the contents octets and sets the definite-length flag.
    void setVal(const QByteArray &val);

    // The decoding error text; empty for a valid element.
    QString error() const;
    void setError(const QString &error);
    bool isValid() const;

    // Number of contents octets: the value's size for a primitive element, the sum of the
    // children's rawSize() for a constructed one. Meant for elements with a definite length.
    // Recomputed from the subtree on every call, in unsigned 32-bit arithmetic.
    unsigned int len() const;
    // Number of octets of the element's whole encoding as the serializer writes it, with
    // the shortest identifier and length forms and, for an indefinite-length constructed
    // element, the end-of-contents octets. Recomputed on every call.
    unsigned int rawSize() const;

    // Elements are carved from large blocks instead of one heap allocation each (see the
    // library's pool); new and delete work as usual.
    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size) noexcept;
    static void *operator new(std::size_t, void *where) noexcept { return where; }
    static void operator delete(void *, void *) noexcept {}

private:
    friend class Asn1BerNodePrivate;
    Asn1BerNodePrivate *d;
};

#endif // ASN1BERNODE_H
