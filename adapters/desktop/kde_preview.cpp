// SPDX-License-Identifier: MIT
// Thumbnails as Dolphin asks KDE for them: a KIO::PreviewJob over the files,
// which runs kio-extras' thumbnail worker (its own process, kioslave5), whose
// image plug-in reads each picture through QImageReader and so through the
// Qt 5 plug-in QT_PLUGIN_PATH names. Only that plug-in is enabled, so no
// other of kio-extras' plug-ins can stand in for it.
//     yrv-kde-preview SIZE PICTURE OUTPUT.png [PICTURE OUTPUT.png]...
// Each preview is written to its OUTPUT as the job hands it over; a file
// without one, or a job that fails, gives status 1.
//     yrv-kde-preview --scale IMAGE WIDTH HEIGHT OUTPUT.png
// IMAGE scaled as the worker scales what it read (QImage::scaled, smooth),
// for the check to hold the previews to.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QApplication>
#include <QPixmap>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 6 && QByteArray(argv[1]) == "--scale") {
        const QImage image(QString::fromLocal8Bit(argv[2]));
        const QSize size(QString::fromLocal8Bit(argv[3]).toInt(), QString::fromLocal8Bit(argv[4]).toInt());
        return !image.isNull() && image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                      .save(QString::fromLocal8Bit(argv[5]), "PNG")
                   ? 0
                   : 1;
    }
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: yrv-kde-preview SIZE PICTURE OUTPUT.png [PICTURE OUTPUT.png]...\n");
        return 2;
    }
    const int size = QString::fromLocal8Bit(argv[1]).toInt();
    KFileItemList items;
    QStringList outputs;
    for (int i = 2; i + 1 < argc; i += 2) {
        items.append(KFileItem(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]))));
        outputs.append(QString::fromLocal8Bit(argv[i + 1]));
    }
    const QStringList plugins{QStringLiteral("imagethumbnail")};
    KIO::PreviewJob* job = KIO::filePreview(items, QSize(size, size), &plugins);
    QStringList made;
    int status = 0;
    QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& preview) {
        const QString output = outputs.value(items.indexOf(item));
        if (!preview.toImage().save(output, "PNG")) {
            std::fprintf(stderr, "%s: cannot write\n", qPrintable(output));
            status = 1;
        }
        made.append(output);
    });
    QObject::connect(job, &KIO::PreviewJob::failed, [&](const KFileItem& item) {
        std::fprintf(stderr, "%s: no preview (type %s)\n", qPrintable(item.url().toLocalFile()),
                     qPrintable(item.mimetype()));
        status = 1;
    });
    QObject::connect(job, &KJob::result, [&](KJob* finished) {
        if (finished->error()) {
            std::fprintf(stderr, "the preview job failed: %s\n", qPrintable(finished->errorString()));
            status = 1;
        }
        for (const QString& output : outputs)
            if (!made.contains(output))
                status = 1;
        app.exit(status);
    });
    return app.exec();
}
