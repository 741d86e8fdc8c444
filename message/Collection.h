#pragma once

#include <string>

// An item that a collection can own. Assignment between items copies their data; an item
// refuses a source it does not know with the conversion error "Cannot assign a X to a Y".
class TCollectionItem {
public:
    TCollectionItem() = default;
    TCollectionItem(const TCollectionItem&) = default;
    TCollectionItem& operator=(const TCollectionItem&) = default;
    virtual ~TCollectionItem() = default;

    virtual const char* ClassName() const { return "TCollectionItem"; }
    virtual void Assign(const TCollectionItem& source);
};
