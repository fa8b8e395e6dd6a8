#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QPdfDocument;
class QTemporaryDir;

namespace tolvar {

// A produced PDF read back through QtPdf, as a reader would see it.
class PdfReader
{
public:
    explicit PdfReader(const QByteArray &bytes);
    ~PdfReader();

    bool isValid() const { return m_valid; }
    int pageCount() const;
    QSizeF pagePointSize(int page) const;

    // The page's text as a reader sees it: every drawn line's glyphs with a space where a
    // word gap is, lines on one baseline joined left to right, lines top to bottom joined by
    // "\n". (QtPdf's own text of a page can break lines between the glyphs of Qt-written text,
    // so the lines are rebuilt from where the glyphs are.)
    QString text(int page) const;
    // The text of every page, pages joined by "\n".
    QString allText() const;
    // The page's text lines.
    QStringList lines(int page) const;

    // Where the `occurrence`-th appearance of `needle` sits on the page, in points from the
    // top left corner; none when it is not there.
    std::optional<QRectF> find(int page, const QString &needle, int occurrence = 0) const;
    std::optional<QRectF> findLast(int page, const QString &needle) const;

    // The page drawn at `scale` pixels per point.
    QImage render(int page, qreal scale = 2) const;

private:
    struct PageText
    {
        QString text;
        std::vector<QRectF> boxes; // per character of text; empty for the spaces and line breaks added
    };
    const PageText &pageText(int page) const;

    mutable std::map<int, PageText> m_pages;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QPdfDocument> m_document;
    bool m_valid = false;
};

// A picture of one colour as base64 PNG text, the way records keep logos and receipts.
QString pngBase64(QColor colour, QSize size);
// The colour of the pixel at a point of the page (drawn at 4 pixels per point).
QColor colourAt(const PdfReader &pdf, int page, QPointF point);
// The bounding box, in points, of the pixels of the page close to `colour`.
QRectF areaOf(const PdfReader &pdf, int page, QColor colour, int tolerance = 24);
// True when some pixel inside `area` (points) is close to `colour`: the colour text is drawn in.
bool drawsIn(const PdfReader &pdf, int page, const QRectF &area, QColor colour, int tolerance = 40);

} // namespace tolvar
