// SPDX-License-Identifier: MIT
#include "Asn1BerParser.h"
#include "Asn1BerParser_p.h"

#include "Asn1BerFormat_p.h"
#include "Asn1BerInput_p.h"
#include "Asn1BerNode.h"
#include "Asn1BerNode_p.h"

#include <QApplication>
#include <QBuffer>
#include <QThread>

#include <limits>
#include <vector>

namespace {

using Asn1BerFormat::ErrorLength;
using Asn1BerFormat::ErrorNoEndOfContents;
using Asn1BerFormat::ErrorTag;
using Asn1BerFormat::ErrorValue;

void setError(Asn1BerNode *node, const char *text)
{
    node->setError(QString::fromLatin1(text));
}

// Hands the progress dialog its value: the device position, as maximum() minus the octets
// left. A modal dialog processes events on every new value once it is shown, so a value is
// handed over only when the bar would show a change: a step of a thousandth of the range,
// or the maximum. flush() delivers the last value if it was held back. Positions only grow
// while one parse() runs, so a threshold is all a report has to compare against.
class ProgressReporter
{
public:
    ProgressReporter(QProgressDialog *dialog, qint64 inputSize)
        : m_dialog(dialog)
        , m_guard(dialog)
        , m_inputSize(inputSize)
    {
        if (dialog)
            m_maximum = dialog->maximum();
    }

    bool enabled() const { return m_dialog != nullptr; }

    void report(qint64 available)
    {
        if (!m_dialog)
            return;
        qint64 value;
        if (m_inputSize > std::numeric_limits<int>::max()) // the range is scaled down to int
            value = m_maximum - qint64(double(available) / double(m_inputSize) * m_maximum);
        else
            value = qint64(m_maximum) - available;
        m_pending = int(value);
        if (m_pending >= m_next || (m_pending >= m_maximum && m_pending != m_last))
            deliver(m_pending);
    }

    void flush()
    {
        if (m_dialog && m_pending != m_last)
            deliver(m_pending);
    }

private:
    void deliver(int value)
    {
        m_last = value;
        m_dialog->setValue(value); // may run event handlers, which may delete the dialog
        if (!m_guard) {
            m_dialog = nullptr;
            return;
        }
        m_maximum = m_dialog->maximum();
        m_next = value + qMax(1, m_maximum / 1000);
    }

    QProgressDialog *m_dialog;
    QPointer<QProgressDialog> m_guard;
    qint64 m_inputSize;
    int m_maximum = 0;
    int m_next = std::numeric_limits<int>::min(); // the first report is always delivered
    // Both start below any value, so that flush() delivers nothing if nothing was reported.
    int m_last = std::numeric_limits<int>::min();
    int m_pending = std::numeric_limits<int>::min();
};

// Decodes levels of elements with a stack of its own instead of one nested call (and one
// nested parser) per constructed element, so that the nesting depth of the input costs heap,
// not call stack. Each Level is what a nested parser holds for one constructed element:
// the element, the children read so far, the bound and the kind of contents.
class Decoder
{
public:
    Decoder(Asn1BerInput &input, ProgressReporter &progress)
        : m_input(input)
        , m_progress(progress)
    {
    }

    Asn1BerNode *run(Asn1BerNode *parent, qint64 bound)
    {
        m_levels.reserve(32);
        m_levels.push_back({ parent, nullptr, nullptr, bound,
                             parent && !parent->hasDefinedLength(), m_progress.enabled() });
        Asn1BerNode *result = nullptr;
        while (!m_levels.empty()) {
            if (!step())
                result = endLevel();
        }
        return result;
    }

private:
    struct Level
    {
        Asn1BerNode *element; // whose contents this level decodes; null at the top
        Asn1BerNode *first;
        Asn1BerNode *last;
        qint64 bound; // a new element starts only at positions up to this one
        bool indefinite; // ends at end-of-contents, and must not end at end of input
        bool reportsProgress;
    };

    // One pass of the innermost level's loop; false when that level has ended.
    bool step()
    {
        Level &level = m_levels.back();
        const qint64 available = m_input.bytesAvailable();
        if (available < 0 || m_input.pos() > level.bound)
            return false;
        if (level.reportsProgress)
            m_progress.report(available);
        if (available == 0) {
            if (level.indefinite)
                setError(append(level, 0), ErrorNoEndOfContents);
            return false;
        }

        Asn1BerFormat::Header h;
        const Asn1BerFormat::HeaderRead read = Asn1BerFormat::readHeader(m_input, h);
        // An end-of-contents marker ends the level; it never becomes an element, so it is
        // recognised before one is made.
        if (read == Asn1BerFormat::HeaderRead::Complete && level.indefinite
            && Asn1BerFormat::isEndOfContents(h))
            return false;

        // A primitive element whose contents are all there is made with room for them.
        const bool complete = read == Asn1BerFormat::HeaderRead::Complete && !h.constructed
            && h.definite && m_input.bytesAvailable() >= qint64(h.length);
        Asn1BerNode *node = append(level, complete ? h.length : 0);
        Asn1BerNodePrivate *n = Asn1BerNodePrivate::get(node);
        if (read != Asn1BerFormat::HeaderRead::NoIdentifier) {
            n->m_class = char(h.tagClass);
            n->setPrimitive(!h.constructed);
        }
        if (read == Asn1BerFormat::HeaderRead::NoIdentifier
            || read == Asn1BerFormat::HeaderRead::PartialIdentifier) {
            setError(node, ErrorTag);
            return false;
        }
        n->m_tag = h.tag;
        if (read == Asn1BerFormat::HeaderRead::PartialLength) {
            setError(node, ErrorLength);
            return false;
        }

        n->setDefinedLength(h.definite);
        if (!h.constructed) {
            if (!complete || n->valueLength() != qint64(h.length)) {
                // Cut short, or too large for a byte array of this Qt.
                n->clearValue();
                setError(node, ErrorValue);
                return false;
            }
            // Fewer octets than the device said it had: it failed or held less. The element
            // then fails as if they had never been there, and the input ends at this point.
            if (h.length > 0 && m_input.read(n->mutableValueData(), h.length) < qint64(h.length)) {
                n->clearValue();
                setError(node, ErrorValue);
                return false;
            }
            level.last = node;
            return true;
        }

        level.last = node;
        // Definite contents end after their last octet; indefinite ones inherit the bound.
        const qint64 bound = h.definite ? m_input.pos() + qint64(h.length) - 1 : level.bound;
        const bool reports = !h.definite && level.reportsProgress;
        m_levels.push_back({ node, nullptr, nullptr, bound, !h.definite, reports });
        return true;
    }

    // Appends a new element with room for contents octets to the level; last moves on only
    // once the element is complete.
    Asn1BerNode *append(Level &level, quint32 contents)
    {
        Asn1BerNode *node = Asn1BerNodePrivate::newElement(m_memory, contents);
        if (!level.first) {
            level.first = node;
        } else {
            Asn1BerNodePrivate::get(node)->setPrev(level.last);
            Asn1BerNodePrivate::get(level.last)->setNext(node);
        }
        return node;
    }

    // Pops the innermost level and attaches its elements to their constructed element;
    // returns the top level's first element once that level ends.
    Asn1BerNode *endLevel()
    {
        const Level done = m_levels.back();
        m_levels.pop_back();
        if (m_levels.empty())
            return done.first;
        if (done.first) {
            Asn1BerNodePrivate::get(done.element)->setFirstChild(done.first);
            Asn1BerNodePrivate::get(done.first)->setParentLink(done.element);
        }
        return nullptr;
    }

    Asn1BerInput &m_input;
    ProgressReporter &m_progress;
    std::vector<Level> m_levels;
    Asn1BerPool::Local m_memory; // every element is made on this thread
};

// A dialog is a widget: it needs a QApplication and its thread.
bool canCreateWidgets()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

} // namespace

Asn1BerParser::Asn1BerParser(QIODevice *device, Asn1BerParser *parent)
    : d(new Asn1BerParserPrivate)
{
    d->m_inputDevice = device;
    if (parent) {
        d->m_maxOffset = parent->d->m_maxOffset;
        d->m_progressDialog = parent->d->m_progressDialog;
    } else if (device) {
        d->m_maxOffset = device->size();
    }
}

Asn1BerParser::Asn1BerParser(QIODevice *device, int maxOffset)
    : d(new Asn1BerParserPrivate)
{
    d->m_inputDevice = device;
    d->m_maxOffset = maxOffset;
}

Asn1BerParser::Asn1BerParser(const QByteArray &data)
    : d(new Asn1BerParserPrivate)
{
    auto *buffer = new QBuffer;
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    d->m_inputDevice = buffer;
    d->m_ownsInputDevice = true;
    d->m_maxOffset = buffer->size();
}

Asn1BerParser::~Asn1BerParser()
{
    // The creator deletes its dialog even if the flag was cleared later, which would
    // otherwise leave a parentless widget behind; a parser sharing it never does.
    if (d->m_ownsProgressDialog)
        delete d->m_progressDialog.data();
    if (d->m_ownsInputDevice)
        delete d->m_inputDevice;
    delete d;
}

Asn1BerNode *Asn1BerParser::parse(Asn1BerNode *parent)
{
    Q_ASSERT(d->m_inputDevice && d->m_inputDevice->isReadable());
    QIODevice *device = d->m_inputDevice;
    if (!device || !device->isReadable())
        return nullptr;

    if (d->m_progressDialogEnabled && !d->m_progressDialog && canCreateWidgets()) {
        auto *dialog = new QProgressDialog(nullptr, Qt::Dialog);
        dialog->setLabelText(QStringLiteral("Parsing Asn.1 BER file"));
        dialog->setCancelButton(nullptr);
        dialog->setMinimum(0);
        dialog->setMaximum(maxOffset());
        dialog->setWindowModality(Qt::WindowModal);
        d->m_progressDialog = dialog;
        d->m_ownsProgressDialog = true;
    }

    Asn1BerInput input(device);
    ProgressReporter progress(d->m_progressDialog, d->m_maxOffset);
    Asn1BerNode *first = Decoder(input, progress).run(parent, d->m_maxOffset);
    input.sync();
    progress.flush();
    return first;
}

int Asn1BerParser::maxOffset() const
{
    return int(qBound(qint64(std::numeric_limits<int>::min()), d->m_maxOffset,
                      qint64(std::numeric_limits<int>::max())));
}

QProgressDialog *Asn1BerParser::progressDialog() const
{
    return d->m_progressDialog;
}

void Asn1BerParser::enableProgressDialog(bool enable)
{
    d->m_progressDialogEnabled = enable;
}

bool Asn1BerParser::progressDialogEnabled() const
{
    return d->m_progressDialogEnabled;
}
