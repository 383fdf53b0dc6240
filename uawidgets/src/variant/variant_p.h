// Helpers shared by the variant tree's building and reading code.
#ifndef QZENVARIANT_P_H
#define QZENVARIANT_P_H

#include <uawidgets/qzenvariantmodel.h>

// An array (matrix when `dimensions` is given) of `type` read from the container's children.
void qzenReadElements(int type, const QzenVariantNode* container, const UaInt32Array* dimensions, UaVariant& out);
// The value of a structure, union, option set or an array of them; empty for other kinds.
UaVariant qzenStructuredValue(const QzenVariantNodeValue* node);
// A default element appended to a container of structures, unions or option sets; null when the
// container has no such definition.
QzenVariantNode* qzenAppendStructuredElement(QzenVariantNodeArray* container, const QString& name);

// Fills the root with a matrix of structures or unions of the definition.
void qzenBuildStructureMatrix(QzenVariantNodeValue* root, const UaExtensionObjectArray& objects,
                              const UaInt32Array& dimensions, const UaStructureDefinition& definition,
                              QzenDataTypeSource* typeCache);
// The ExtensionObject matrix of a matrix node of structures or unions.
UaVariant qzenStructureMatrixValue(const QzenVariantNodeMatrix* matrix);

#endif
