import { PressBlock } from "../controls";
import {
  androidRequestExactAlarm,
  androidRequestIgnoreBattery,
  androidRequestOverlay,
  type AndroidStatus,
} from "./android";

const permissionRows: readonly {
  granted: (s: AndroidStatus) => boolean;
  label: string;
  hint: string;
  request: () => Promise<unknown>;
}[] = [
  {
    granted: (s) => s.canOverlay,
    label: "অন্য অ্যাপের উপরে দেখানো",
    hint: "এটা ছাড়া পর্দা ঢাকা যাবে না — সবচেয়ে জরুরি",
    request: androidRequestOverlay,
  },
  {
    granted: (s) => s.canExactAlarm,
    label: "নির্দিষ্ট সময়ে সংকেত",
    hint: "না দিলে ওয়াক্ত কয়েক মিনিট দেরিতে ধরতে পারে",
    request: androidRequestExactAlarm,
  },
  {
    granted: (s) => s.ignoresBattery,
    label: "ব্যাটারি সাশ্রয় থেকে ছাড়",
    hint: "না দিলে ফোন ঘুমিয়ে গেলে ওয়াক্ত মিস হতে পারে",
    request: androidRequestIgnoreBattery,
  },
];

/** The three phone permissions the mobile host needs; a row changes with a later status. */
export function PermissionCard({ status }: { status: AndroidStatus | null }) {
  return (
    <section className="card">
      <div className="chead">
        <h2>ফোনের অনুমতি</h2>
        <span className="spacer" />
        <span className="sub">তিনটিই লাগবে, নইলে লক ফসকে যাবে</span>
      </div>
      {permissionRows.map((row) => {
        const granted = status ? row.granted(status) === true : false;
        return (
          <div key={row.label} className="permrow">
            <span className={granted ? "pdot ok" : "pdot"} />
            <span className="ptxt">
              <b>{row.label}</b>
              <i>{row.hint}</i>
            </span>
            {granted ? (
              <span className="granted">দেওয়া আছে</span>
            ) : (
              <PressBlock onPress={() => void row.request()}>অনুমতি দিন</PressBlock>
            )}
          </div>
        );
      })}
    </section>
  );
}
