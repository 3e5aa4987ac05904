// Creation of the support classes by ProgID, and the ways a creation fails.
#include "base/ComponentFactory.h"
#include "base/Error.h"
#include "library/CoreSupportLibrary.h"
#include "support/SupportClasses.h"
#include "widgets/SupportLibrary.h"

#include <QTest>

#include <functional>
#include <map>

using namespace kovra;

namespace {

class CountingBasesDD : public BasesDD {
public:
    void AbrirBdD(ConnectionRef&) override {}
    void AbrirBdD(ConnectionRef&, QString&) override {}
    void AbrirTabla(RecordsetRef&, ConnectionRef&, const QString&, const QString&) override {}
};

template <class T> bool createsA(const ComponentFactory& factory, const QString& progId) {
    return std::dynamic_pointer_cast<T>(factory.CreateObject(progId)) != nullptr;
}

int errorNumberOf(const std::function<void()>& call, QString* description = nullptr) {
    try {
        call();
    } catch (const ComError& error) {
        if (description)
            *description = error.Description();
        return error.Number();
    }
    return 0;
}

} // namespace

class TstFactory : public QObject {
    Q_OBJECT
private slots:
    void everyProgIdCreatesItsClass_data() {
        QTest::addColumn<QString>("progId");
        QTest::newRow("libTKCM") << QString(ProgId::libTKCM);
        QTest::newRow("BasesDD") << QString(ProgId::BasesDD);
        QTest::newRow("DeAyudaV7") << QString(ProgId::DeAyudaV7);
        QTest::newRow("DeArchivos") << QString(ProgId::DeArchivos);
        QTest::newRow("DeEquipo") << QString(ProgId::DeEquipo);
        QTest::newRow("DeMonedas") << QString(ProgId::DeMonedas);
        QTest::newRow("DelRegistro") << QString(ProgId::DelRegistro);
        QTest::newRow("Utilerias") << QString(ProgId::Utilerias);
        QTest::newRow("DeControles") << QString(ProgId::DeControles);
    }
    void everyProgIdCreatesItsClass() {
        QFETCH(QString, progId);
        ComponentFactory factory;
        RegisterSupportLibrary(factory);
        const std::map<QString, std::function<bool()>> expected = {
            {ProgId::libTKCM, [&] { return createsA<libTKCM>(factory, progId); }},
            {ProgId::BasesDD, [&] { return createsA<BasesDD>(factory, progId); }},
            {ProgId::DeAyudaV7, [&] { return createsA<DeAyudaV7>(factory, progId); }},
            {ProgId::DeArchivos, [&] { return createsA<DeArchivos>(factory, progId); }},
            {ProgId::DeEquipo, [&] { return createsA<DeEquipo>(factory, progId); }},
            {ProgId::DeMonedas, [&] { return createsA<DeMonedas>(factory, progId); }},
            {ProgId::DelRegistro, [&] { return createsA<DelRegistro>(factory, progId); }},
            {ProgId::Utilerias, [&] { return createsA<Utilerias>(factory, progId); }},
            {ProgId::DeControles, [&] { return createsA<DeControles>(factory, progId); }},
        };
        QVERIFY(expected.at(progId)());
        // Each creation is a new object, as every listing relies on a fresh bar.
        QVERIFY(factory.CreateObject(progId) != factory.CreateObject(progId));
        // ProgIDs are matched without regard to case.
        QVERIFY(factory.CreateObject(progId.toUpper()) != nullptr);
    }

    // A program without a display gets every class but the one that draws, and an Enter key that
    // moves no focus.
    void coreRegistrationLeavesOutTheDrawingClass() {
        ComponentFactory core;
        RegisterCoreSupportLibrary(core);
        QVERIFY(createsA<libTKCM>(core, ProgId::libTKCM));
        QVERIFY(createsA<BasesDD>(core, ProgId::BasesDD));
        QVERIFY(createsA<DeAyudaV7>(core, ProgId::DeAyudaV7));
        QVERIFY(createsA<DeArchivos>(core, ProgId::DeArchivos));
        QVERIFY(createsA<DeEquipo>(core, ProgId::DeEquipo));
        QVERIFY(createsA<DeMonedas>(core, ProgId::DeMonedas));
        QVERIFY(createsA<DelRegistro>(core, ProgId::DelRegistro));
        QVERIFY(createsA<Utilerias>(core, ProgId::Utilerias));
        QCOMPARE(errorNumberOf([&] { core.CreateObject(ProgId::DeControles); }),
                 ErrorNumber::CannotCreateObject);

        ComponentFactory desktop;
        RegisterSupportLibrary(desktop);
        std::int16_t coreKey = 13;
        std::int16_t desktopKey = 13;
        core.CreateObject<libTKCM>(ProgId::libTKCM)->Enter(coreKey);
        desktop.CreateObject<libTKCM>(ProgId::libTKCM)->Enter(desktopKey);
        QCOMPARE(coreKey, std::int16_t{13});
        QCOMPARE(desktopKey, std::int16_t{0});
    }

    void failures_data() {
        QTest::addColumn<QString>("progId");
        QTest::addColumn<bool>("uncreatable");
        QTest::addColumn<int>("number");
        QTest::newRow("unknown ProgID")
            << "kovra.NoExiste" << false << ErrorNumber::CannotCreateObject;
        QTest::newRow("made uncreatable")
            << QString(ProgId::DeMonedas) << true << ErrorNumber::CannotCreateObject;
    }
    void failures() {
        QFETCH(QString, progId);
        QFETCH(bool, uncreatable);
        QFETCH(int, number);
        ComponentFactory factory;
        RegisterSupportLibrary(factory);
        if (uncreatable)
            factory.MakeUncreatable(progId);
        QString description;
        QCOMPARE(errorNumberOf([&] { factory.CreateObject(progId); }, &description), number);
        QVERIFY2(description.contains(progId), qPrintable(description));
    }

    void standInReplacesTheRealClass() {
        ComponentFactory factory;
        RegisterSupportLibrary(factory);
        int created = 0;
        factory.Register(ProgId::BasesDD, [&] {
            ++created;
            return std::make_shared<CountingBasesDD>();
        });
        auto bases = factory.CreateObject<BasesDD>(QStringLiteral("KOVRA.basesdd"));
        QVERIFY(std::dynamic_pointer_cast<CountingBasesDD>(bases));
        QCOMPARE(created, 1);
    }

    void typedCreationOfTheWrongClassIsATypeMismatch() {
        ComponentFactory factory;
        RegisterSupportLibrary(factory);
        QCOMPARE(errorNumberOf([&] { factory.CreateObject<BasesDD>(ProgId::DeEquipo); }),
                 ErrorNumber::TypeMismatch);
    }
};

QTEST_GUILESS_MAIN(TstFactory)
#include "tst_factory.moc"
