// Test server extension of the address-space model tests (loaded with --extension):
//   s=AS                       folder under Objects holding the cases below
//   s=AS.Order                 object whose references come in this order: HasOrderedComponent "Z2",
//                              "Z1", HasComponent "m", "B", "a", HasOrderedComponent "Y", and a second
//                              reference (Organizes) to "a"
//   s=AS.Props                 object with the property "P1" (PropertyType), the variable "V1"
//                              (BaseDataVariableType) and "Sub1" whose type derives from PropertyType
//   s=AS.Many                  folder of 12 variables "N00".."N11"
//   s=AS.Icon                  object with an "Icon" property of type ImagePNG
//   s=AS.Typed                 object of type s=AS.IconType, whose "Icon" property is an ImagePNG
//   s=AS.NoIcon                object without icon (BaseObjectType)
//   s=AS.Analog                Double variable, readable and writable
//   s=AS.Changing              empty folder; s=AS.AddChild() adds "Added<n>" under it in a model
//                              change transaction (a GeneralModelChangeEvent)
//   s=AS.Deep                  folder: L1 -> L2 -> L3 objects, each with two variables
//   s=AS.LoopTypeA, s=AS.LoopTypeB  object types, each the other's subtype (a HasSubtype cycle)
//   s=AS.Ring                  folder holding "RA", which organizes "RB", which organizes "RA" again
//                              (a hierarchical cycle); each holds a Double variable "VA" / "VB"
//   s=Large                    folder under Objects: 1005 objects "L0".."L1004" in a scrambled order,
//                              then the ordered components "O1000", "O9", "O10"
//   s=AS.Access                folder with the Double variables "Ex" (AccessLevel CurrentRead|CurrentWrite,
//                              AccessLevelEx 0x303: the non-atomic bits too) and "NoEx" (AccessLevel
//                              CurrentRead; reading its AccessLevelEx gives BadAttributeIdInvalid)
//   s=AS.Ids                   folder with objects of every identifier type: i=4711 in the own
//                              namespace, "Str", g=72962B91-FA75-4AE6-8D28-B404DC7DAF63, b=AQID
"use strict";

const path = require("path");
const { Variant, DataType, StatusCodes, DataValue, AttributeIds } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

// A 1x1 PNG.
const PNG = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

function addIcon(ns, node, nodeId) {
    ns.addVariable({
        propertyOf: node, browseName: { name: "Icon", namespaceIndex: 0 }, nodeId, dataType: "ImagePNG",
        value: new Variant({ dataType: DataType.ByteString, value: PNG }),
    });
}

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const root = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "AS", nodeId: "s=AS" });

    const order = ns.addObject({ organizedBy: root, browseName: "Order", nodeId: "s=AS.Order" });
    const addOrdered = (name) => {
        const child = ns.addObject({ browseName: name, nodeId: `s=AS.Order.${name}` });
        order.addReference({ referenceType: "HasOrderedComponent", nodeId: child });
    };
    addOrdered("Z2");
    addOrdered("Z1");
    for (const name of ["m", "B", "a"])
        ns.addObject({ componentOf: order, browseName: name, nodeId: `s=AS.Order.${name}` });
    addOrdered("Y");
    order.addReference({ referenceType: "Organizes", nodeId: ns.findNode("s=AS.Order.a") });

    const props = ns.addObject({ organizedBy: root, browseName: "Props", nodeId: "s=AS.Props" });
    ns.addVariable({ propertyOf: props, browseName: "P1", nodeId: "s=AS.Props.P1", dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value: 1 }) });
    ns.addVariable({ componentOf: props, browseName: "V1", nodeId: "s=AS.Props.V1", dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value: 2 }) });
    const subProperty = ns.addVariableType({ browseName: "SubPropertyType", nodeId: "s=AS.SubPropertyType",
        subtypeOf: "PropertyType", dataType: "Double", isAbstract: false });
    const sub = subProperty.instantiate({ browseName: "Sub1", nodeId: "s=AS.Props.Sub1" });
    props.addReference({ referenceType: "HasProperty", nodeId: sub });

    const many = ns.addFolder(root, { browseName: "Many", nodeId: "s=AS.Many" });
    for (let i = 0; i < 12; i++) {
        const name = `N${String(i).padStart(2, "0")}`;
        ns.addVariable({ componentOf: many, browseName: name, nodeId: `s=AS.Many.${name}`, dataType: "Int32",
            value: new Variant({ dataType: DataType.Int32, value: i }) });
    }

    // Sixty children in a scrambled order: each page of a few references falls into many gaps.
    const interleaved = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Interleaved", nodeId: "s=Interleaved" });
    for (let i = 0; i < 60; i++) {
        const name = `I${String((i * 37) % 60).padStart(2, "0")}`;
        ns.addObject({ organizedBy: interleaved, browseName: name, nodeId: `s=Interleaved.${name}` });
    }

    // Over a thousand children whose names sort differently from their numbers, in a scrambled
    // order, and three ordered components last.
    const large = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Large", nodeId: "s=Large" });
    for (let i = 0; i < 1005; i++) {
        const name = `L${(i * 7) % 1005}`;
        ns.addObject({ organizedBy: large, browseName: name, nodeId: `s=Large.${name}` });
    }
    for (const name of ["O1000", "O9", "O10"]) {
        const ordered = ns.addObject({ browseName: name, nodeId: `s=Large.${name}` });
        large.addReference({ referenceType: "HasOrderedComponent", nodeId: ordered });
    }

    const withIcon = ns.addObject({ organizedBy: root, browseName: "Icon", nodeId: "s=AS.Icon" });
    addIcon(ns, withIcon, "s=AS.Icon.Icon");
    const iconType = ns.addObjectType({ browseName: "IconType", nodeId: "s=AS.IconType" });
    addIcon(ns, iconType, "s=AS.IconType.Icon");
    ns.addObject({ organizedBy: root, browseName: "Typed", nodeId: "s=AS.Typed", typeDefinition: iconType });
    ns.addObject({ organizedBy: root, browseName: "NoIcon", nodeId: "s=AS.NoIcon" });

    const loopA = ns.addObjectType({ browseName: "LoopTypeA", nodeId: "s=AS.LoopTypeA" });
    const loopB = ns.addObjectType({ browseName: "LoopTypeB", nodeId: "s=AS.LoopTypeB", subtypeOf: loopA });
    const hasSubtype = addressSpace.findReferenceType("HasSubtype");
    const baseObjectType = addressSpace.findNode("i=58");
    baseObjectType.removeReference({ referenceType: hasSubtype.nodeId, isForward: true, nodeId: loopA.nodeId });
    loopA.removeReference({ referenceType: hasSubtype.nodeId, isForward: false, nodeId: baseObjectType.nodeId });
    loopB.addReference({ referenceType: hasSubtype.nodeId, isForward: true, nodeId: loopA.nodeId });

    ns.addVariable({ organizedBy: root, browseName: "Analog", nodeId: "s=AS.Analog", dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.Double, value: 3.5 }) });

    const changing = ns.addFolder(root, { browseName: "Changing", nodeId: "s=AS.Changing" });
    let added = 0;
    const addChild = ns.addMethod(root, { browseName: "AddChild", nodeId: "s=AS.AddChild",
        outputArguments: [{ name: "NodeId", dataType: DataType.String }] });
    addChild.bindMethod((inputArguments, context, callback) => {
        added++;
        const nodeId = `s=AS.Changing.Added${added}`;
        addressSpace.modelChangeTransaction(() => {
            ns.addVariable({ componentOf: changing, browseName: `Added${added}`, nodeId, dataType: "Double",
                value: new Variant({ dataType: DataType.Double, value: added }) });
        });
        callback(null, { statusCode: StatusCodes.Good,
            outputArguments: [{ dataType: DataType.String, value: nodeId }] });
    });

    const ids = ns.addFolder(root, { browseName: "Ids", nodeId: "s=AS.Ids" });
    ns.addObject({ organizedBy: ids, browseName: "Numeric", nodeId: "i=4711" });
    ns.addObject({ organizedBy: ids, browseName: "String", nodeId: "s=Str" });
    ns.addObject({ organizedBy: ids, browseName: "Guid", nodeId: "g=72962B91-FA75-4AE6-8D28-B404DC7DAF63" });
    ns.addObject({ organizedBy: ids, browseName: "Opaque", nodeId: "b=AQID" });

    const ring = ns.addFolder(root, { browseName: "Ring", nodeId: "s=AS.Ring" });
    const ringA = ns.addFolder(ring, { browseName: "RA", nodeId: "s=AS.Ring.RA" });
    const ringB = ns.addFolder(ringA, { browseName: "RB", nodeId: "s=AS.Ring.RB" });
    ringB.addReference({ referenceType: "Organizes", isForward: true, nodeId: ringA.nodeId });
    for (const [folder, name] of [[ringA, "VA"], [ringB, "VB"]])
        ns.addVariable({ componentOf: folder, browseName: name, nodeId: `s=AS.Ring.${name}`,
            dataType: "Double", value: new Variant({ dataType: DataType.Double, value: 1 }) });

    const access = ns.addFolder(root, { browseName: "Access", nodeId: "s=AS.Access" });
    const ex = ns.addVariable({ organizedBy: access, browseName: "Ex", nodeId: "s=AS.Access.Ex", dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite", userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.Double, value: 1 }) });
    ex._readAccessLevelEx = () => new DataValue({ value: new Variant({ dataType: DataType.UInt32, value: 0x303 }) });
    const noEx = ns.addVariable({ organizedBy: access, browseName: "NoEx", nodeId: "s=AS.Access.NoEx", dataType: "Double",
        accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        value: new Variant({ dataType: DataType.Double, value: 2 }) });
    const readAttribute = noEx.readAttribute.bind(noEx);
    noEx.readAttribute = (context, attributeId, ...rest) => attributeId === AttributeIds.AccessLevelEx
        ? new DataValue({ statusCode: StatusCodes.BadAttributeIdInvalid })
        : readAttribute(context, attributeId, ...rest);

    const deep = ns.addFolder(root, { browseName: "Deep", nodeId: "s=AS.Deep" });
    let parent = deep;
    for (let level = 1; level <= 3; level++) {
        const node = ns.addObject({ componentOf: parent, browseName: `L${level}`, nodeId: `s=AS.Deep.L${level}` });
        for (const v of ["A", "B"])
            ns.addVariable({ componentOf: node, browseName: `L${level}${v}`, nodeId: `s=AS.Deep.L${level}${v}`,
                dataType: "Double", value: new Variant({ dataType: DataType.Double, value: level }) });
        parent = node;
    }
}

module.exports = { install };
