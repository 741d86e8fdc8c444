/*
 * Base-class assignment that always throws, naming both objects' run-time classes.
 */
#include "message/Collection.h"

#include "common/Exceptions.h"

void TCollectionItem::Assign(const TCollectionItem& source) {
    throw EConvertError(std::string("Cannot assign a ") + source.ClassName() + " to a " + ClassName());
}
