// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMARESOLVER_P_H
#define ASN1SCHEMARESOLVER_P_H

#include "Asn1SchemaSyntax_p.h"

// Resolves the syntax trees of a set of modules into the flat model of Asn1SchemaPrivate:
// names and IMPORTS, parameterized instances, tags (X.680 clause 31), automatic tagging
// (clause 25), COMPONENTS OF, selection types, constraints, and the object sets that
// choose the types of open types. Errors are added to errors; what resolves is kept.
void asn1ResolveModules(const std::vector<AstModule> &modules,
                        QVector<Asn1SchemaDiagnostic> *errors, Asn1SchemaPrivate *out);

#endif
