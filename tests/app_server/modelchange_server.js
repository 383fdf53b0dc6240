// Test server extension: model changes on request.
// Folder s=ModelChange under Objects with the methods
//   s=ModelChange.Add(name: String): adds the Double variable s=ModelChange.<name> to the folder and
//     announces it with one GeneralModelChangeEvent of three changes: NodeAdded (1) for the variable,
//     ReferenceAdded (4) for the folder, DataTypeChanged (16) for the variable;
//   s=ModelChange.RaiseBase(fromServer: Boolean): raises a BaseModelChangeEvent whose SourceNode is
//     the Server object (true) or the folder (false);
//   s=ModelChange.RaiseOwn(general: Boolean): raises an event of the server's own subtype of
//     GeneralModelChangeEventType (true: one change ReferenceAdded (4) for the folder) or of
//     BaseModelChangeEventType (false: SourceNode the Server object);
//   s=ModelChange.AddNamespace(uri: String): registers the namespace and announces it with a
//     BaseModelChangeEvent of the Server object.
// Argument "event-notifier=0" clears the Server object's EventNotifier; "namespace-array=bad" makes
// reads of the Server's NamespaceArray answer BadNotReadable.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { DataType, VariantArrayType, StatusCodes, ModelChangeStructureDataType, DataValue, AttributeIds } = require(require.resolve("node-opcua", { paths: [serverDir] }));

function install(server, args) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const serverObject = addressSpace.rootFolder.objects.server;
    if (args.includes("event-notifier=0")) serverObject.setEventNotifier(0);
    if (args.includes("namespace-array=bad")) {
        const namespaces = addressSpace.findNode("i=2255");
        const readAttribute = namespaces.readAttribute.bind(namespaces);
        namespaces.readAttribute = (context, attributeId, ...rest) => attributeId === AttributeIds.Value
            ? new DataValue({ statusCode: StatusCodes.BadNotReadable })
            : readAttribute(context, attributeId, ...rest);
    }

    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "ModelChange", nodeId: "s=ModelChange" });
    const add = ns.addMethod(folder, {
        browseName: "Add",
        nodeId: "s=ModelChange.Add",
        inputArguments: [{ name: "name", dataType: DataType.String }],
    });
    add.bindMethod((inputArguments, _context, callback) => {
        const name = inputArguments[0].value;
        addressSpace.modelChangeTransaction(() => {
            const variable = ns.addVariable({
                componentOf: folder,
                browseName: name,
                nodeId: `s=ModelChange.${name}`,
                dataType: "Double",
                value: { dataType: DataType.Double, value: 1 },
            });
            const change = (node, verb) =>
                addressSpace._collectModelChange(null, new ModelChangeStructureDataType({
                    affected: node.nodeId, affectedType: null, verb }));
            change(variable, 1);
            change(folder, 4);
            change(variable, 16);
        });
        callback(null, { statusCode: StatusCodes.Good });
    });

    const raiseBase = ns.addMethod(folder, {
        browseName: "RaiseBase",
        nodeId: "s=ModelChange.RaiseBase",
        inputArguments: [{ name: "fromServer", dataType: DataType.Boolean }],
    });
    raiseBase.bindMethod((inputArguments, _context, callback) => {
        const eventType = addressSpace.findEventType("BaseModelChangeEventType");
        const fields = inputArguments[0].value ? {} : { sourceNode: { dataType: DataType.NodeId, value: folder.nodeId } };
        serverObject.raiseEvent(eventType, fields);
        callback(null, { statusCode: StatusCodes.Good });
    });

    const ownGeneral = ns.addEventType({ browseName: "PlantModelChangeEventType", subtypeOf: "GeneralModelChangeEventType" });
    const ownBase = ns.addEventType({ browseName: "PlantBaseModelChangeEventType", subtypeOf: "BaseModelChangeEventType" });
    const raiseOwn = ns.addMethod(folder, {
        browseName: "RaiseOwn",
        nodeId: "s=ModelChange.RaiseOwn",
        inputArguments: [{ name: "general", dataType: DataType.Boolean }],
    });
    raiseOwn.bindMethod((inputArguments, _context, callback) => {
        if (inputArguments[0].value) {
            serverObject.raiseEvent(ownGeneral, {
                changes: {
                    dataType: DataType.ExtensionObject,
                    arrayType: VariantArrayType.Array,
                    value: [new ModelChangeStructureDataType({ affected: folder.nodeId, affectedType: null, verb: 4 })],
                },
            });
        } else {
            serverObject.raiseEvent(ownBase, {});
        }
        callback(null, { statusCode: StatusCodes.Good });
    });

    const addNamespace = ns.addMethod(folder, {
        browseName: "AddNamespace",
        nodeId: "s=ModelChange.AddNamespace",
        inputArguments: [{ name: "uri", dataType: DataType.String }],
    });
    addNamespace.bindMethod((inputArguments, _context, callback) => {
        addressSpace.registerNamespace(inputArguments[0].value);
        serverObject.raiseEvent(addressSpace.findEventType("BaseModelChangeEventType"), {});
        callback(null, { statusCode: StatusCodes.Good });
    });
}

module.exports = { install };
