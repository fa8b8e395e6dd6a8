#pragma once

#include "core/documents/pdf_flow.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace tolvar {

class PrintShareService;

// What the three documents share: their names, pictures, numbers and the hand-over.
namespace Documents {

// A document name as a file name: every character a file name cannot hold on Windows or Linux
// (\ / : * ? " < > | and control characters) becomes "_".
QString fileName(const QString &name);

// A picture kept as base64 text (a logo, a receipt): strictly decoded; a null image when the
// text is absent, not valid base64 or not a picture; decoded no larger than 1600 pixels a side
// (ImageLimits::decode: no SVG, nothing above the pixel limit that cannot be decoded smaller).
QImage image(const std::optional<QString> &base64);

// A figure with exactly two decimals, no grouping; a figure that is not finite prints as 0.00.
QString decimals(double value);
// The symbol directly followed by decimals(value): "€121.00".
QString amount(const QString &symbol, double value);

// Lays the blocks out on a worker thread, so the window stays responsive while a long document
// is built; errors of the layout come back here.
QCoro::Task<QByteArray> renderInBackground(std::vector<PdfFlow::Block> content, PdfFlow::Page page, QString title);

// Hands the document to the print/share service under fileName(name); completes when the
// service is done with it.
QCoro::Task<> handOver(PrintShareService &service, QString name, std::vector<PdfFlow::Block> content,
                       PdfFlow::Page page);

} // namespace Documents

} // namespace tolvar
