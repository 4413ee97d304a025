import { openExternal } from "../../shell/opener";
import { ExternalLinkIcon } from "../../ui/icons";
import { activateOnKey, PressBlock } from "./controls";
import { makerName, makerPageUrl, promoItems } from "./products";

export function ProductsCard() {
  return (
    <section className="card products">
      <div className="chead">
        <h2>{makerName}</h2>
        <span className="sub">আমাদের বানানো অন্য কাজগুলো</span>
        <span className="spacer" />
        <PressBlock
          className="gbtn allbtn"
          label="সবগুলো দেখুন"
          onPress={() => void openExternal(makerPageUrl)}
        >
          <ExternalLinkIcon /> <span className="lbl">সবগুলো দেখুন</span>
        </PressBlock>
      </div>
      <div className="pgrid">
        {promoItems.map(({ name, line, url, Icon }) => {
          const open = () => void openExternal(url);
          return (
            <div
              key={url}
              className="ptile"
              role="button"
              tabIndex={0}
              title={url}
              onClick={open}
              onKeyDown={activateOnKey(open)}
            >
              <span className="pi-ic">
                <Icon />
              </span>
              <span className="pi-txt">
                <b>{name}</b>
                <i>{line}</i>
              </span>
              <ExternalLinkIcon className="pi-go" />
            </div>
          );
        })}
      </div>
    </section>
  );
}
