// SPDX-License-Identifier: MIT
//
// The detail bridge: the values it emits for each item role, the order of reads and
// emissions, and its connections to the detail widgets.

#include "Asn1BerModel.h"
#include "SignalWrapper.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QtTest>

using Roles = QMap<int, QVariant>;
// Needed to store the map in a QVariant, as the test data table does for its first column. The
// alias is needed as well: the comma in QMap<int, QVariant> would split the macro's argument in
// two. The macro must stay outside the namespaces.
Q_DECLARE_METATYPE(Roles)

namespace {

// A flat model that answers each row with the role values it was given and logs every read,
// so that the values a real model cannot produce (unsigned class octets, a QChar class) can
// be fed in as well.
class RoleModel : public QAbstractListModel
{
public:
    // One map from role to value per row. Tests fill it directly, without the model's insert
    // signals, so the rows must be complete before an index is made or a view could depend on
    // them.
    QList<Roles> rows;
    // Mutable because data() is const. The list belongs to the test; while the pointer is null
    // nothing is logged.
    mutable QStringList *log = nullptr;

    // Rows exist only below the invalid root index, which is what keeps the model flat.
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : rows.size();
    }
    // The read is logged before the index is looked at, so even a read with an invalid index would
    // leave a trace.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (log)
            log->append(QStringLiteral("read %1").arg(role));
        // A role missing from the map gives an invalid QVariant, so an empty map acts as an
        // element that failed to decode. Only the row of the index is used and not the model it
        // came from, which readsFromItsOwnModel() relies on.
        return index.isValid() && index.row() < rows.size() ? rows.at(index.row()).value(role)
                                                            : QVariant();
    }
};

// The detail widgets, laid out as in the window: the radio buttons share one parent.
struct DetailWidgets
{
    // Must stay the first member: members are initialised in the order of declaration, and the
    // initialisers below use top as a parent. It also owns the widgets and deletes them with
    // itself.
    QWidget top;
    QLineEdit *tag = new QLineEdit(&top);
    QCheckBox *constructed = new QCheckBox(&top);
    QCheckBox *definedLength = new QCheckBox(&top);
    QPlainTextEdit *rawValue = new QPlainTextEdit(&top);
    QGroupBox *classBox = new QGroupBox(&top);
    // Radio buttons with the same parent exclude each other, so checking one of these four clears
    // the one checked before.
    QRadioButton *universal = new QRadioButton(classBox);
    QRadioButton *application = new QRadioButton(classBox);
    QRadioButton *context = new QRadioButton(classBox);
    QRadioButton *privateClass = new QRadioButton(classBox);

    // Passes plain pointers, so the widgets must outlive their use by the wrapper. The four radio
    // buttons have the same type, and a swapped pair would compile, so their order matters. The
    // model is not passed here; each test sets it.
    void handTo(SignalWrapper &wrapper)
    {
        wrapper.setEdtTag(tag);
        wrapper.setChkConstructed(constructed);
        wrapper.setChkDefinedLength(definedLength);
        wrapper.setEdtRawVal(rawValue);
        wrapper.setClassRadios(universal, application, context, privateClass);
    }
    // Names every checked button, not just the first, so a failed exclusion would show as
    // "universal private". With none checked the result is an empty string.
    QString checkedClass() const
    {
        QString names;
        if (universal->isChecked())
            names += QLatin1String("universal ");
        if (application->isChecked())
            names += QLatin1String("application ");
        if (context->isChecked())
            names += QLatin1String("context ");
        if (privateClass->isChecked())
            names += QLatin1String("private ");
        return names.trimmed();
    }
};

// Gives the test access to the number of connections of a signal.
class ProbedWrapper : public SignalWrapper
{
public:
    using SignalWrapper::SignalWrapper;
    // receivers() is protected in QObject, which is why a subclass is needed. It takes the signal
    // in the text form made by SIGNAL().
    int connections(const char *signal) const { return receivers(signal); }
};

// Takes variants, so that a test chooses the type of each value as well as the value: a tag may be
// signed or unsigned, and a class an int, an unsigned or a QChar.
Roles element(const QVariant &tag, const QVariant &constructed, const QVariant &definedLength,
              const QVariant &value, const QVariant &tagClass)
{
    // The length is given a value that the other rows of the tests do not use. No signal is
    // expected to carry it, and readsAndEmitsInOrder() shows that the role is not even read.
    return { { Asn1BerModel::TagRole, tag },
             { Asn1BerModel::ConstructedRole, constructed },
             { Asn1BerModel::DefinedLengthRole, definedLength },
             { Asn1BerModel::ValueRole, value },
             { Asn1BerModel::ClassRole, tagClass },
             { Asn1BerModel::LengthRole, 99u } };
}

} // namespace

// The signal tests watch the wrapper through spies and need no widgets; the later ones connect it
// to real widgets and look at what these show.
class tst_SignalWrapper : public QObject
{
    Q_OBJECT

private slots:
    void signalValues_data();
    void signalValues();
    void readsAndEmitsInOrder();
    void invalidIndexOrNoModelEmitsNothing();
    void readsFromItsOwnModel();
    void widgetsFollowSelection();
    void connectNeedsAllPointers_data();
    void connectNeedsAllPointers();
    void repeatedConnectKeepsOneSet();
};

// The first column is what the model answers; the others are the expected arguments of the signals
// and the name of the one class signal that may be sent.
void tst_SignalWrapper::signalValues_data()
{
    QTest::addColumn<Roles>("roles");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("constructed");
    QTest::addColumn<bool>("definedLength");
    QTest::addColumn<QString>("rawValue");
    QTest::addColumn<QString>("classSignal"); // empty: none

    const QByteArray none;
    QTest::newRow("universal-primitive")
            << element(2u, false, true, QByteArray::fromHex("05"), 0) << "2" << false << true
            << "05" << "universal";
    QTest::newRow("tag-1000-no-grouping")
            << element(1000u, false, true, none, 0) << "1000" << false << true << "" << "universal";
    // 4294967295 is the largest unsigned 32-bit number. Read as a signed int it would come out as
    // -1, and the tag of the next row, read as unsigned, as 4294967291; the conversion has to get
    // both right.
    QTest::newRow("tag-above-int-range")
            << element(4294967295u, false, true, none, 0) << "4294967295" << false << true << ""
            << "universal";
    QTest::newRow("tag-negative")
            << element(-5, false, true, none, 0) << "-5" << false << true << "" << "universal";
    // The two flags are opposite to those of the rows above, so a swap of them would show.
    QTest::newRow("constructed-indefinite")
            << element(16u, true, false, none, 0) << "16" << true << false << "" << "universal";
    // The octets 0a, ff and 00 show lower-case digits, the kept leading zero and a zero octet that
    // does not end the text.
    QTest::newRow("contents-lower-case-hex")
            << element(4u, false, true, QByteArray::fromHex("0aff00"), 0) << "4" << false << true
            << "0aff00" << "universal";
    // 64 is 0x40, the class octet whose upper two bits are 01.
    QTest::newRow("application") << element(1u, false, true, none, 64) << "1" << false << true
                                 << "" << "application";
    // As a signed octet -128 has the bits 0x80, the same as the unsigned 128 further down, so both
    // must select context. In the same way -64 and 192 are both 0xC0 and select private.
    QTest::newRow("context-signed") << element(0u, true, true, none, -128) << "0" << true << true
                                    << "" << "context";
    QTest::newRow("private-signed") << element(7u, false, true, none, -64) << "7" << false << true
                                    << "" << "private";
    QTest::newRow("context-unsigned") << element(0u, false, true, none, 128u) << "0" << false
                                      << true << "" << "context";
    QTest::newRow("private-unsigned") << element(0u, false, true, none, 192) << "0" << false
                                      << true << "" << "private";
    // Here the variant holds a QChar and not a number; its code 0xC0 must count as the octet 192.
    QTest::newRow("class-as-character") << element(0u, false, true, none, QChar(0xC0)) << "0"
                                        << false << true << "" << "private";
    // 0x140 is 0x100 + 0x40. Only the low octet counts, and 0x40 is application.
    QTest::newRow("class-high-bits-ignored") << element(0u, false, true, none, 0x140) << "0"
                                             << false << true << "" << "application";
    // The upper two bits of 0x20 are 00, so a test of those bits alone would report universal. No
    // class signal is expected, which means the whole octet must equal 0, 64, 128 or 192.
    QTest::newRow("class-not-a-class-octet") << element(3u, false, true, none, 0x20) << "3"
                                             << false << true << "" << "";
    // Lines of 256 octets keep the contents field fast on megabytes: a break after every
    // 256th octet but the last, no other separator.
    QTest::newRow("contents-one-full-line")
            << element(4u, false, true, QByteArray(256, '\x55'), 0) << "4" << false << true
            << QString(512, QLatin1Char('5')) << "universal";
    // 257 octets: the first 256 become 512 digits, then come one line break and the two digits of
    // the last octet, 515 characters in all.
    QTest::newRow("contents-line-break-after-256")
            << element(4u, false, true, QByteArray(256, '\x55') + QByteArray::fromHex("0a"), 0)
            << "4" << false << true << QString(512, QLatin1Char('5')) + QStringLiteral("\n0a")
            << "universal";
    // 768 octets are exactly three lines, so there are two breaks and none at the end: 3 * 512 + 2
    // = 1538 characters.
    QTest::newRow("contents-three-lines")
            << element(4u, false, true, QByteArray(768, '\x55'), 0) << "4" << false << true
            << QString(512, QLatin1Char('5')) + QLatin1Char('\n') + QString(512, QLatin1Char('5'))
                    + QLatin1Char('\n') + QString(512, QLatin1Char('5'))
            << "universal";
    // An element that failed to decode answers every field role with an invalid value.
    QTest::newRow("invalid-element") << Roles() << "0" << false << false << "" << "universal";
}

// Runs one row through changeTree() and checks the number of emissions of each signal before
// looking at its argument.
void tst_SignalWrapper::signalValues()
{
    QFETCH(Roles, roles);
    QFETCH(QString, tag);
    QFETCH(bool, constructed);
    QFETCH(bool, definedLength);
    QFETCH(QString, rawValue);
    QFETCH(QString, classSignal);

    RoleModel model;
    model.rows << roles;
    SignalWrapper wrapper(nullptr);
    wrapper.setModel(&model);

    // A spy records only what is sent after its creation, so all eight are made before
    // changeTree().
    QSignalSpy tagSpy(&wrapper, &SignalWrapper::changeTag);
    QSignalSpy constructedSpy(&wrapper, &SignalWrapper::changeConstructed);
    QSignalSpy definedSpy(&wrapper, &SignalWrapper::changeDefinedLength);
    QSignalSpy rawSpy(&wrapper, &SignalWrapper::changeRawValue);
    QSignalSpy universalSpy(&wrapper, &SignalWrapper::changeClassUniversal);
    QSignalSpy applicationSpy(&wrapper, &SignalWrapper::changeClassApplication);
    QSignalSpy contextSpy(&wrapper, &SignalWrapper::changeClassContext);
    QSignalSpy privateSpy(&wrapper, &SignalWrapper::changeClassPrivate);

    wrapper.changeTree(model.index(0, 0));

    // With no emission at(0) would be out of range, so the size is compared first; a second
    // emission fails here too.
    QCOMPARE(tagSpy.size(), 1);
    QCOMPARE(tagSpy.at(0).at(0).toString(), tag);
    QCOMPARE(constructedSpy.size(), 1);
    QCOMPARE(constructedSpy.at(0).at(0).toBool(), constructed);
    QCOMPARE(definedSpy.size(), 1);
    QCOMPARE(definedSpy.at(0).at(0).toBool(), definedLength);
    QCOMPARE(rawSpy.size(), 1);
    QCOMPARE(rawSpy.at(0).at(0).toString(), rawValue);

    // The spies are listed by pointer because a QSignalSpy cannot be copied.
    const QList<QPair<QString, QSignalSpy *>> classes = { { QStringLiteral("universal"), &universalSpy },
                                                          { QStringLiteral("application"), &applicationSpy },
                                                          { QStringLiteral("context"), &contextSpy },
                                                          { QStringLiteral("private"), &privateSpy } };
    for (const auto &entry : classes) {
        QSignalSpy *spy = entry.second;
        // Exactly the named signal must be sent once and the other three not at all. An empty name
        // matches no entry, so that row demands silence from all four.
        QCOMPARE(spy->size(), entry.first == classSignal ? 1 : 0);
        // A class signal only ever carries true.
        if (!spy->isEmpty())
            QCOMPARE(spy->at(0).at(0).toBool(), true);
    }
}

// The model and the slots write to the same list, so the reads and the emissions appear in it in
// their true order.
void tst_SignalWrapper::readsAndEmitsInOrder()
{
    // Declared before the model and the wrapper and therefore destroyed after them, so the
    // references held by the slots stay valid for as long as the wrapper can emit.
    QStringList log;
    RoleModel model;
    model.rows << element(5u, false, true, QByteArray::fromHex("0aff"), -64);
    SignalWrapper wrapper(nullptr);
    wrapper.setModel(&model);

    // Makes a slot that ignores the signal's argument and appends the name alone, so one helper
    // fits both text and bool signals.
    const auto record = [&log](const char *name) {
        return [&log, name]() { log << QString::fromLatin1(name); };
    };
    connect(&wrapper, &SignalWrapper::changeTag, this, record("changeTag"));
    connect(&wrapper, &SignalWrapper::changeConstructed, this, record("changeConstructed"));
    connect(&wrapper, &SignalWrapper::changeDefinedLength, this, record("changeDefinedLength"));
    connect(&wrapper, &SignalWrapper::changeRawValue, this, record("changeRawValue"));
    // Class -64 is private, so this is the only class signal the element sends. The other three
    // are not connected here; signalValues() checks that they stay silent.
    connect(&wrapper, &SignalWrapper::changeClassPrivate, this, record("changeClassPrivate"));

    // Logging is on only during changeTree(), so the list holds nothing but the wrapper's own
    // reads.
    model.log = &log;
    wrapper.changeTree(model.index(0, 0));
    model.log = nullptr;

    // Each signal goes out right after its role is read; the length role is never read.
    const QStringList expected = { QStringLiteral("read 33"), QStringLiteral("changeTag"),
                                   QStringLiteral("read 38"), QStringLiteral("changeConstructed"),
                                   QStringLiteral("read 34"), QStringLiteral("changeDefinedLength"),
                                   QStringLiteral("read 36"), QStringLiteral("changeRawValue"),
                                   QStringLiteral("read 37"), QStringLiteral("changeClassPrivate") };
    // The numbers are role values written out as text. Renumbering the roles of Asn1BerModel
    // breaks this comparison even if the order stays the same, and so does an additional read.
    QCOMPARE(log, expected);
}

void tst_SignalWrapper::invalidIndexOrNoModelEmitsNothing()
{
    RoleModel model;
    model.rows << element(5u, false, true, QByteArray(), 0);
    SignalWrapper wrapper(nullptr);
    // The tag is the first signal of a run and the class the last, so these two spies cover both
    // ends of it.
    QSignalSpy tagSpy(&wrapper, &SignalWrapper::changeTag);
    QSignalSpy universalSpy(&wrapper, &SignalWrapper::changeClassUniversal);

    // The index is valid here and only the model is missing; in the next two calls it is the other
    // way round.
    wrapper.changeTree(model.index(0, 0)); // no model yet
    wrapper.setModel(&model);
    wrapper.changeTree(QModelIndex());
    wrapper.changeTree(model.index(1, 0)); // past the last row: invalid
    QCOMPARE(tagSpy.size(), 0);
    QCOMPARE(universalSpy.size(), 0);

    // Setting null must take the model away again, so the valid index that follows has nothing to
    // read from.
    wrapper.setModel(nullptr);
    wrapper.changeTree(model.index(0, 0));
    QCOMPARE(tagSpy.size(), 0);
}

// The two models differ in every value, which makes it visible which one was read.
void tst_SignalWrapper::readsFromItsOwnModel()
{
    RoleModel shown;
    shown.rows << element(1u, false, true, QByteArray::fromHex("01"), 0);
    RoleModel current;
    current.rows << element(2u, true, false, QByteArray::fromHex("02"), 64);
    SignalWrapper wrapper(nullptr);
    wrapper.setModel(&current);
    QSignalSpy tagSpy(&wrapper, &SignalWrapper::changeTag);
    QSignalSpy applicationSpy(&wrapper, &SignalWrapper::changeClassApplication);

    // The index belongs to shown, but row 0 of current must answer: tag 2 instead of 1, and class
    // 64, application, instead of universal.
    wrapper.changeTree(shown.index(0, 0));
    QCOMPARE(tagSpy.size(), 1);
    QCOMPARE(tagSpy.at(0).at(0).toString(), QStringLiteral("2"));
    QCOMPARE(applicationSpy.size(), 1);
}

void tst_SignalWrapper::widgetsFollowSelection()
{
    RoleModel model;
    // The rows differ so that each move between them changes several widgets. They are visited in
    // the order 1, 1, 0, 3, 2.
    model.rows << element(16u, true, true, QByteArray(), 0)
               << element(1000u, false, true, QByteArray::fromHex("0aff"), -64)
               << Roles() // an element that failed to decode
               << element(0u, true, false, QByteArray(), -128);
    DetailWidgets widgets;
    SignalWrapper wrapper(nullptr);
    widgets.handTo(wrapper);
    wrapper.setModel(&model);
    // Comes after handTo() and setModel(), because connectSignals() refuses to connect while a
    // pointer is missing.
    QVERIFY(wrapper.connectSignals());

    wrapper.changeTree(model.index(1, 0));
    QCOMPARE(widgets.tag->text(), QStringLiteral("1000"));
    QVERIFY(!widgets.constructed->isChecked());
    QVERIFY(widgets.definedLength->isChecked());
    QCOMPARE(widgets.rawValue->toPlainText(), QStringLiteral("0aff"));
    QCOMPARE(widgets.checkedClass(), QStringLiteral("private"));

    // The same element again changes nothing.
    wrapper.changeTree(model.index(1, 0));
    QCOMPARE(widgets.tag->text(), QStringLiteral("1000"));
    QCOMPARE(widgets.checkedClass(), QStringLiteral("private"));

    // The empty contents of this row must replace the "0aff" shown before.
    wrapper.changeTree(model.index(0, 0));
    QCOMPARE(widgets.tag->text(), QStringLiteral("16"));
    QVERIFY(widgets.constructed->isChecked());
    QVERIFY(widgets.rawValue->toPlainText().isEmpty());
    // No signal says that private is off. Its button is cleared only because universal, which
    // shares its parent, gets checked.
    QCOMPARE(widgets.checkedClass(), QStringLiteral("universal"));

    wrapper.changeTree(model.index(3, 0));
    QVERIFY(!widgets.definedLength->isChecked());
    QCOMPARE(widgets.checkedClass(), QStringLiteral("context"));

    // A failed element clears the flags and the contents and shows tag 0, universal.
    wrapper.changeTree(model.index(2, 0));
    QCOMPARE(widgets.tag->text(), QStringLiteral("0"));
    QVERIFY(!widgets.constructed->isChecked());
    QVERIFY(!widgets.definedLength->isChecked());
    QVERIFY(widgets.rawValue->toPlainText().isEmpty());
    QCOMPARE(widgets.checkedClass(), QStringLiteral("universal"));
}

// The row number is the meaning of "missing", so the order of the names must match the tests in
// connectNeedsAllPointers(): 0 to 3 are the single widgets, 4 to 7 the radio buttons and 8 the
// model.
void tst_SignalWrapper::connectNeedsAllPointers_data()
{
    QTest::addColumn<int>("missing");
    const char *names[] = { "edtTag", "chkConstructed", "chkDefinedLength", "edtRawVal",
                            "radUniversal", "radApplication", "radContext", "radPrivate",
                            "model" };
    for (int i = 0; i < 9; ++i)
        QTest::newRow(names[i]) << i;
}

// Leaves out one pointer per row and expects connectSignals() to make no connection at all, not
// just to skip the missing widget.
void tst_SignalWrapper::connectNeedsAllPointers()
{
    QFETCH(int, missing);

    RoleModel model;
    model.rows << element(5u, true, true, QByteArray::fromHex("41"), 64);
    DetailWidgets widgets;
    ProbedWrapper wrapper(nullptr);
    QVERIFY(!wrapper.connectSignals()); // nothing set yet

    // An array lets the number pick the button to leave out: for missing = 6 entry 6 - 4 = 2, the
    // context button, becomes null.
    QRadioButton *radios[] = { widgets.universal, widgets.application, widgets.context,
                               widgets.privateClass };
    if (missing >= 4 && missing < 8)
        radios[missing - 4] = nullptr;
    wrapper.setEdtTag(missing == 0 ? nullptr : widgets.tag);
    wrapper.setChkConstructed(missing == 1 ? nullptr : widgets.constructed);
    wrapper.setChkDefinedLength(missing == 2 ? nullptr : widgets.definedLength);
    wrapper.setEdtRawVal(missing == 3 ? nullptr : widgets.rawValue);
    wrapper.setClassRadios(radios[0], radios[1], radios[2], radios[3]);
    wrapper.setModel(missing == 8 ? nullptr : &model);

    QVERIFY(!wrapper.connectSignals());
    // The first field signal and one class signal are sampled; neither may have a receiver after
    // the refusal.
    QCOMPARE(wrapper.connections(SIGNAL(changeTag(QString))), 0);
    QCOMPARE(wrapper.connections(SIGNAL(changeClassApplication(bool))), 0);
    // In the last row the model was the missing pointer. It is set now so that changeTree() has
    // something to emit in every row, while connectSignals() is not called again.
    wrapper.setModel(&model);
    wrapper.changeTree(model.index(0, 0));
    // The element has tag 5, constructed set and class application, so a connection left behind
    // would show in at least one of these widgets.
    QVERIFY(widgets.tag->text().isEmpty());
    QVERIFY(!widgets.constructed->isChecked());
    QCOMPARE(widgets.checkedClass(), QString());
}

void tst_SignalWrapper::repeatedConnectKeepsOneSet()
{
    RoleModel first;
    first.rows << element(5u, false, true, QByteArray::fromHex("41"), 0);
    RoleModel second;
    second.rows << element(6u, false, true, QByteArray::fromHex("42"), 0);
    DetailWidgets widgets;
    ProbedWrapper wrapper(nullptr);
    widgets.handTo(wrapper);

    // One run per opened file.
    wrapper.setModel(&first);
    QVERIFY(wrapper.connectSignals());
    wrapper.setModel(&second);
    QVERIFY(wrapper.connectSignals());
    // A repeat with nothing changed in between must be harmless as well, not just one after a new
    // model.
    QVERIFY(wrapper.connectSignals());

    // receivers() compares signatures as text, so the argument types must be spelled as the
    // signals declare them.
    const char *signalNames[] = {
        SIGNAL(changeTag(QString)),          SIGNAL(changeConstructed(bool)),
        SIGNAL(changeDefinedLength(bool)),   SIGNAL(changeRawValue(QString)),
        SIGNAL(changeClassUniversal(bool)),  SIGNAL(changeClassApplication(bool)),
        SIGNAL(changeClassContext(bool)),    SIGNAL(changeClassPrivate(bool)),
    };
    // After three calls, simply adding connections would give 3 here.
    for (const char *signal : signalNames)
        QCOMPARE(wrapper.connections(signal), 1);

    // Watches the widget and not the wrapper: with doubled connections the wrapper would still
    // emit once, but the text would be set more than once.
    QSignalSpy textChanges(widgets.rawValue, &QPlainTextEdit::textChanged);
    // Tag 6 and contents 42 belong to the second model, so the connections that were kept work
    // with the model set last.
    wrapper.changeTree(second.index(0, 0));
    QCOMPARE(widgets.tag->text(), QStringLiteral("6"));
    QCOMPARE(widgets.rawValue->toPlainText(), QStringLiteral("42"));
    QCOMPARE(textChanges.size(), 1);
}

// The detail widgets cannot be created without the application object that this macro sets up
// before it runs the tests.
QTEST_MAIN(tst_SignalWrapper)
#include "tst_signalwrapper.moc"
