// vtkV5DReader - reads a v5d or comp5d file as one structured grid per time
// step.
//
// The grid has columns x rows x levels points placed as grid_placement.h
// describes; every variable is a float point array of its name (missing
// points and the levels outside the variable's range NaN) with its units in
// the array's information (vtkDataArray::UNITS_LABEL) and in a field array
// "<name> units".  The time values are the steps' stamps in seconds since
// 1970-01-01 (the step numbers 0, 1, ... when the stamps do not increase);
// field arrays give the step's number ("time step") and stamp ("date"), and
// the projection with its arguments ("projection").
//
// RequestInformation reads the file's header only; RequestData reads the
// grids of the one step asked for, of the variables selected.
#ifndef vtkV5DReader_h
#define vtkV5DReader_h

#include <memory>

#include "GridcubeV5DReaderModule.h"
#include "vtkStructuredGridAlgorithm.h"

class vtkDataArraySelection;

class GRIDCUBEV5DREADER_EXPORT vtkV5DReader : public vtkStructuredGridAlgorithm {
public:
    static vtkV5DReader *New();
    // The macro ends with a definition: no semicolon after it (-Wpedantic).
    // clang-format off
    vtkTypeMacro(vtkV5DReader, vtkStructuredGridAlgorithm)
    void PrintSelf(ostream &os, vtkIndent indent) override;
    // clang-format on

    vtkSetStringMacro(FileName);
    vtkGetStringMacro(FileName);

    // 1 when the file begins as a v5d or comp5d file does.
    int CanReadFile(const char *name);

    // Height drawn per km of height (in degrees of the flat placement);
    // 0.5 by default.
    vtkSetMacro(VerticalScale, double);
    vtkGetMacro(VerticalScale, double);

    // Points on a globe of radius 1 instead of longitude, latitude, height.
    vtkSetMacro(PlaceOnSphere, vtkTypeBool);
    vtkGetMacro(PlaceOnSphere, vtkTypeBool);
    vtkBooleanMacro(PlaceOnSphere, vtkTypeBool);

    // The variables to read (all by default).
    vtkDataArraySelection *GetPointDataArraySelection();
    int GetNumberOfPointArrays();
    const char *GetPointArrayName(int index);
    int GetPointArrayStatus(const char *name);
    void SetPointArrayStatus(const char *name, int status);

    vtkMTimeType GetMTime() override;

protected:
    vtkV5DReader();
    ~vtkV5DReader() override;

    int RequestInformation(vtkInformation *request, vtkInformationVector **inputs,
                           vtkInformationVector *outputs) override;
    int RequestData(vtkInformation *request, vtkInformationVector **inputs, vtkInformationVector *outputs) override;

    char *FileName = nullptr;
    double VerticalScale = 0.5;
    vtkTypeBool PlaceOnSphere = 0;

private:
    vtkV5DReader(const vtkV5DReader &) = delete;
    void operator=(const vtkV5DReader &) = delete;

    struct Internals;
    std::unique_ptr<Internals> Internal;
    vtkDataArraySelection *PointDataArraySelection;
};

#endif
